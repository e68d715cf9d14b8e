#include "sim_cash_machine.h"

#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_cash_middleware.h"
#include "platform/secure_storage.h"
#include "services/cash_machine_middleware.h"

#include <cstdio>

namespace {

bool isCashBranch(const Json &value)
{
    return JsonUtil::readInt(value).value_or(0) == SimCashMachine::kCashBranch;
}

void say(const QString &text)
{
    std::printf("kiosk-sim: cash machine: %s\n", qPrintable(text));
    std::fflush(stdout);
}

} // namespace

SimCashMachine::SimCashMachine(FakeBackend &backend, QObject *parent)
    : QObject(parent), _backend(backend), _machine(new FakeCashMiddleware(this))
{
}

quint16 SimCashMachine::port() const
{
    return _machine->port();
}

bool SimCashMachine::start()
{
    if (!_machine->start())
        return false;
    _machine->set(FakeCashMiddleware::kLogin, CashReply::ok(Json {{"result", "OK"}, {"token", FakeCashMiddleware::kToken}}));
    connect(_machine, &FakeCashMiddleware::requestReceived, this, [this](const CashRequest &r) {
        if (r.path == FakeCashMiddleware::kLogin) {
            const Json b = r.json();
            const bool ok = JsonUtil::stringOr(b, "userName") == QLatin1String(kUser)
                && JsonUtil::stringOr(b, "password") == QLatin1String(kPassword);
            _machine->queue(FakeCashMiddleware::kLogin,
                ok ? CashReply::ok(Json {{"result", "OK"}, {"token", FakeCashMiddleware::kToken}})
                   : CashReply::status(401));
        } else if (r.path == FakeCashMiddleware::kSale) {
            _due = JsonUtil::readInt(r.json(), "amount", 0);
            _in = 0;
            _selling = true;
            _refused = false;
            _publish();
            say(QStringLiteral("sale of $%1: feed notes with 1, 2, 5, 0 (r refuses it)").arg(_due));
        } else if (r.path == FakeCashMiddleware::kCancel && _selling) {
            _selling = false;
            say(QStringLiteral("sale cancelled, $%1 given back").arg(_in));
            _in = 0;
            _publish();
        }
    });

    // The second branch pays in this machine: its gateway list names it and
    // its configuration sends the cart to the cash-or-card choice.
    const quint16 port = _machine->port();
    _backend.on("GET", QStringLiteral("/api/v1/pagos/disponibles"), [port](const RecordedRequest &r) {
        const long long branch = r.query.queryItemValue(QStringLiteral("sucursal_id")).toLongLong();
        Json list = DemoSetup::pasarelas(branch);
        if (branch == kCashBranch)
            list.push_back(Json {{"gateway", "prosegur_cash"}, {"nombre", "Efectivo Prosegur"},
                {"middleware_ip", "127.0.0.1"}, {"puerto", std::to_string(port)}, {"usuario", kUser},
                {"password", kPassword}, {"pos_id", "POS-DEMO"}, {"device_id_prosegur", "CashRecycler"}});
        return FakeReply::json(200, Json {{"success", true}, {"pasarelas", list}});
    });
    const QString base = _backend.baseUrl();
    auto catalogue = [base](const RecordedRequest &r) {
        if (!r.header("authorization").startsWith("Bearer "))
            return FakeReply::json(401, Json {{"message", "Unauthenticated."}});
        Json reply = DemoSetup::listaProductos(base);
        const Json body = r.json();
        if (body.is_object() && isCashBranch(JsonUtil::member(body, "IdSucursal")) && reply["Configuraciones"].is_array()
            && !reply["Configuraciones"].empty())
            reply["Configuraciones"][0]["cash"] = "0";
        return FakeReply::json(200, reply);
    };
    // A branch's own catalogue file (KIOSK_SIM_CATALOGUE) is served as it is.
    if (qEnvironmentVariableIsEmpty("KIOSK_SIM_CATALOGUE")) {
        _backend.on("POST", QStringLiteral("/api/listaProductosPorSucursal2"), catalogue);
        _backend.on("POST", QStringLiteral("/api/refreshProductosPorSucursal"), catalogue);
    }
    _publish();
    return true;
}

void SimCashMachine::_publish()
{
    if (!_selling) {
        _machine->set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("IDLE", 0)));
        return;
    }
    if (_refused) {
        _machine->set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("FINISHED", _in, "REJECTED")));
        return;
    }
    if (_in >= _due)
        _machine->set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("FINISHED", _in, "OK", _in - _due)));
    else
        _machine->set(FakeCashMiddleware::kStatus, CashReply::ok(CashReply::sale("IN_PROGRESS", _in)));
}

bool SimCashMachine::key(char k)
{
    long long note = 0;
    switch (k) {
    case '1': note = 1000; break;
    case '2': note = 2000; break;
    case '5': note = 5000; break;
    case '0': note = 10000; break;
    case 'r':
        if (_selling) {
            _refused = true;
            _publish();
            say(QStringLiteral("sale refused"));
        }
        return true;
    default: return false;
    }
    if (!_selling) {
        say(QStringLiteral("no sale under way"));
        return true;
    }
    _in += note;
    say(QStringLiteral("$%1 in of $%2").arg(_in).arg(_due));
    _publish();
    if (_in >= _due) {
        say(QStringLiteral("sale finished, change $%1").arg(_in - _due));
        _selling = false; // the kiosk reads the finished reply from here on
        _machine->set(FakeCashMiddleware::kStatus,
            CashReply::ok(CashReply::sale("FINISHED", _in, "OK", _in - _due)));
    }
    return true;
}

bool SimCashMachine::presetStore(const QString &dir) const
{
    SecureStorage store(dir);
    return store.write(CashMachineSettings::kCaFileKey, FakeCashMiddleware::caFile());
}

void SimCashMachine::printHelp()
{
    std::printf("kiosk-sim: cash machine keys: 1 2 5 0 = a note of 1000, 2000, 5000, 10000; r = refuse the sale\n");
    std::fflush(stdout);
}
