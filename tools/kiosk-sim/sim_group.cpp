#include "sim_group.h"

#include "demo_backend.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_group_orders.h"
#include "fake_realtime_socket.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdio>

namespace {

QPointer<FakeGroupOrders> g_orders;

void say(const QString &text)
{
    std::printf("kiosk-sim: %s\n", qPrintable(text));
    std::fflush(stdout);
}

void printHelp()
{
    say(QStringLiteral("group commands (then Enter): /guest [alias] (a phone joins and adds a product by itself), "
                       "/join <alias>, /add <member id> <product id>, /leave <member id>, "
                       "/group (members, products and the guest page)"));
}

void printGroup()
{
    if (!g_orders || !g_orders->active()) {
        say(QStringLiteral("no group order yet: tap \"Pedir en grupo\" on the kiosk"));
        return;
    }
    const Json s = g_orders->snapshot();
    say(QStringLiteral("group #%1 (version %2), guest page %3")
            .arg(g_orders->shortCode())
            .arg(g_orders->version())
            .arg(JsonUtil::stringOr(s, "qr_url")));
    for (const Json &p : g_orders->participants())
        say(QStringLiteral("  member %1: %2%3")
                .arg(JsonUtil::readInt(p, "id", 0))
                .arg(JsonUtil::stringOr(p, "alias"))
                .arg(JsonUtil::member(p, "is_host") == true ? QStringLiteral(" (kiosk)") : QString()));
    QStringList products;
    for (const Json &p : DemoSetup::guestProducts())
        products << QStringLiteral("%1 %2").arg(JsonUtil::readInt(p, "producto_id", 0)).arg(JsonUtil::stringOr(p, "producto_nombre"));
    say(QStringLiteral("  products: ") + products.mid(0, 8).join(QStringLiteral(", ")));
}

// Adds a product of the kiosk's catalogue for a member; false when either is unknown.
bool addProduct(long long member, long long id)
{
    for (const Json &p : DemoSetup::guestProducts())
        if (JsonUtil::readInt(p, "producto_id", 0) == id)
            return g_orders && g_orders->add(member, id, JsonUtil::stringOr(p, "producto_nombre"),
                                             JsonUtil::readDouble(p, "producto_precio", 0));
    return false;
}

} // namespace

bool SimGroup::start(FakeBackend &backend, QObject *parent)
{
    g_orders = FakeGroupOrders::of(backend);
    if (!g_orders) {
        say(QStringLiteral("group orders are not part of this demo"));
        return false;
    }
    auto *socket = new FakeRealtimeSocket(parent);
    if (!socket->start()) {
        say(QStringLiteral("group orders poll only (the realtime socket cannot listen)"));
        return false;
    }
    socket->follow(g_orders);
    g_orders->setReverb(socket->reverbBlock());
    say(QStringLiteral("group orders: realtime socket on ws://127.0.0.1:%1; the QR address opens a guest page")
            .arg(socket->port()));
    printHelp();
    return true;
}

bool SimGroup::command(const QByteArray &raw)
{
    const QString line = QString::fromUtf8(raw).trimmed();
    if (!line.startsWith(QLatin1Char('/')))
        return false;
    const QStringList words = line.mid(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == QLatin1String("group")) {
        printGroup();
    } else if (!g_orders || !g_orders->active()) {
        say(QStringLiteral("no group order yet: tap \"Pedir en grupo\" on the kiosk"));
    } else if (verb == QLatin1String("join") && words.size() >= 2) {
        const QString alias = words.mid(1).join(QLatin1Char(' ')).left(24);
        say(QStringLiteral("%1 joined as member %2").arg(alias).arg(g_orders->join(alias)));
    } else if (verb == QLatin1String("add") && words.size() >= 3) {
        const long long member = words[1].toLongLong();
        const long long id = words[2].toLongLong();
        say(addProduct(member, id) ? QStringLiteral("added; the kiosk's cart shows it within a moment")
                                   : QStringLiteral("not added: unknown member or product (see /group)"));
    } else if (verb == QLatin1String("guest")) {
        // What a guest's phone does after scanning the QR code: join, look
        // at the menu for a moment, add the first product offered.
        const QString alias = words.size() >= 2 ? words.mid(1).join(QLatin1Char(' ')).left(24) : QStringLiteral("Invitado");
        const long long member = g_orders->join(alias);
        say(QStringLiteral("%1 joined from a phone as member %2; adding a product in a moment").arg(alias).arg(member));
        QTimer::singleShot(1500, g_orders.data(), [member, alias] {
            const Json products = DemoSetup::guestProducts();
            if (!g_orders || !g_orders->active() || products.empty()) {
                say(QStringLiteral("%1 could not add a product (no group order now)").arg(alias));
                return;
            }
            const Json &p = products.front();
            const bool added = addProduct(member, JsonUtil::readInt(p, "producto_id", 0));
            say(added ? QStringLiteral("%1 added %2").arg(alias, JsonUtil::stringOr(p, "producto_nombre"))
                      : QStringLiteral("%1 could not add a product (the group changed)").arg(alias));
        });
    } else if (verb == QLatin1String("leave") && words.size() >= 2) {
        say(g_orders->leave(words[1].toLongLong()) ? QStringLiteral("left the group")
                                                   : QStringLiteral("no such guest (see /group)"));
    } else {
        printHelp();
    }
    return true;
}
