// Figures of the payment-method screens and the success screen on the host's
// 1280 x 720 window (offscreen): a tap on a payment button to the payment
// screen's first painted frame (the counter-cash and serial-terminal buttons
// of the payment-method screen, and the card button of the cash-or-card
// screen, whose route first fetches the gateways from a local fake backend
// answering at once), opening the payment-method screen to its first frame,
// and the success screen's first frame with its receipt QR code and with
// the pay-at-counter block, also on the 1080 x 1920 portrait screen. Each
// time is the median of several runs.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "cart.h"
#include "cash.h"
#include "como_paga.h"
#include "fake_backend.h"
#include "main_app.h"
#include "order_success_screen.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/payment_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Counts the paint events a screen or anything on it gets (a screen wholly
// covered by its own opaque children gets none itself).
class PaintWatch : public QObject
{
public:
    int paints = 0;
    QWidget *screen = nullptr;
    void watch(QWidget *w)
    {
        screen = w;
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && screen && o->isWidgetType()
            && (o == screen || screen->isAncestorOf(static_cast<QWidget *>(o))))
            ++paints;
        return false;
    }
};

// Produces the next frame now: the pending layouts, then the window's
// pending repaint and its flush.
void nextFrame(QWidget *window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

void row(const char *what, const QString &figure, const char *aim)
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(figure), aim);
    std::fflush(stdout);
}

// The median, and the best run beside it: on a shared machine the median
// carries other processes' time too.
QString ms(const std::vector<double> &v)
{
    if (v.empty())
        return QStringLiteral("n/a");
    return QStringLiteral("%1 ms (best %2 ms)")
        .arg(median(v), 0, 'f', 2)
        .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 2);
}

// Counts the paint events of whatever screen is on top once it is no
// longer `before`: the frame of the screen a tap opened, however the tap's
// own handling processes events.
class NewTopPaints : public QObject
{
public:
    NewTopPaints(Navigator *nav, QWidget *before) : _nav(nav), _before(before) { qApp->installEventFilter(this); }
    ~NewTopPaints() override { qApp->removeEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Paint || !o->isWidgetType())
            return false;
        QWidget *top = _nav->top();
        if (top && top != _before && (o == top || top->isAncestorOf(static_cast<QWidget *>(o))))
            ++paints;
        return false;
    }

private:
    Navigator *_nav;
    QWidget *_before;
};

// Taps button through its window and times it to the first painted frame
// of the screen that then comes on top (waiting, for a route that fetches
// first, until it is there). -1 when nothing came.
double tapToFirstFrame(Navigator *nav, QWidget *window, QAbstractButton *button)
{
    QWidget *before = nav->top();
    const QPoint at = button->mapTo(window, button->rect().center());
    NewTopPaints watch(nav, before);
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    while (nav->top() == before && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (nav->top() == before) {
        std::fprintf(stderr, "nothing opened\n");
        return -1;
    }
    if (watch.paints == 0)
        nextFrame(window);
    const double elapsed = t.nsecsElapsed() / 1e6;
    return watch.paints > 0 ? elapsed : -1;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    MainApp::loadFonts();

    MemoryStore store;
    Storage::setStore(&store);
    FakeBackend backend;
    if (!backend.start())
        return 1;
    AppConfig::setBaseUrl(backend.baseUrl());
    backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
        FakeReply::json(200,
            Json {{"pasarelas",
                Json::array({Json {{"gateway", "transbank_pos"}, {"es_default", true}},
                    Json {{"gateway", "mercadopago"}, {"terminal_id", "MP-1"}},
                    Json {{"gateway", "getnet"}, {"nombre", "Getnet"}}})}}));
    backend.set("POST", QStringLiteral("/api/storeVenta2"), FakeReply::json(500, Json {{"message", "bench"}}));
    store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
    store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
    store.values[QStringLiteral("configuraciones")]
        = JsonUtil::dump(Json::array({Json {{"Logo", ""}, {"cash", "1"}, {"IdSucursal", 1}}}));

    QWidget window;
    window.resize(1280, 720);
    auto *nav = new Navigator(&window);
    nav->resize(window.size());
    nav->pushAndRemoveAll(new QLabel(QStringLiteral("cart")));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;

    auto cart = std::make_shared<Cart>();
    cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa"), QString(), QString(),
        9724, QString(), Json::object(), Json::object(), 2, QStringLiteral("1"), std::nullopt, std::nullopt,
        std::nullopt);
    // The gateways are cached for the branch, as after the cart screen's fetch.
    {
        bool done = false;
        [](bool *d) -> QCoro::Task<> {
            co_await PaymentService::instance().obtenerPasarelasDisponibles(1);
            *d = true;
        }(&done);
        QElapsedTimer wait;
        wait.start();
        while (!done && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Opening the payment-method screen to its first frame.
    std::vector<double> openMs;
    for (int run = 0; run < 15; ++run) {
        PaintWatch watch;
        QElapsedTimer t;
        t.start();
        auto *page = new CashPage(cart, false);
        watch.watch(page);
        nav->push(page);
        nextFrame(&window);
        if (watch.paints > 0)
            openMs.push_back(t.nsecsElapsed() / 1e6);
        settle();
        nav->pop();
        settle();
    }
    row("payment-method screen: open to first frame (1280x720)", ms(openMs), "< 16 ms");

    // A tap on a button of the payment-method screen to the payment screen's first frame.
    auto tapOn = [&](const char *buttonName, std::function<QWidget *()> make, int runs) {
        std::vector<double> v;
        for (int run = 0; run < runs; ++run) {
            QWidget *page = make();
            nav->push(page);
            settle();
            auto *button = page->findChild<QAbstractButton *>(QString::fromLatin1(buttonName));
            if (!button || !button->isVisible()) {
                std::fprintf(stderr, "no button %s\n", buttonName);
                nav->pop();
                settle();
                continue;
            }
            const double e = tapToFirstFrame(nav, &window, button);
            if (e >= 0)
                v.push_back(e);
            settle();
            nav->popUntil([page](QWidget *w) { return w == page; });
            nav->pop();
            settle();
        }
        return v;
    };
    const auto cashTap = tapOn(
        "cashEfectivo", [&] { return new CashPage(cart, false); }, 15);
    row("tap on a payment button to the counter-cash screen's first frame", ms(cashTap), "< 16 ms");
    const auto serialTap = tapOn(
        "cashSerial", [&] { return new CashPage(cart, false); }, 9);
    row("tap on the card-terminal button to the card payment screen's first frame", ms(serialTap), "< 16 ms");
    const auto cloudTap = tapOn(
        "cashMercadoPago", [&] { return new CashPage(cart, false); }, 15);
    row("tap on a cloud gateway button to the cloud payment screen's first frame", ms(cloudTap), "< 16 ms");
    const auto routeTap = tapOn(
        "comoPagaTarjeta", [&] { return new ComoPagaPage(cart); }, 9);
    row("cash-or-card screen: tap on card to the payment screen's first frame (gateway fetch from a local fake "
        "included)",
        ms(routeTap), "< 16 ms of own work");

    // The success screen's first frame.
    auto success = [&](QSize size, OrderSuccessArgs args) {
        window.resize(size);
        nav->resize(size);
        settle();
        std::vector<double> v;
        for (int run = 0; run < 15; ++run) {
            PaintWatch watch;
            QElapsedTimer t;
            t.start();
            auto *screen = new OrderSuccessScreen(args);
            watch.watch(screen);
            nav->push(screen);
            nextFrame(&window);
            if (watch.paints > 0)
                v.push_back(t.nsecsElapsed() / 1e6);
            nav->pop();
            settle();
        }
        return ms(v);
    };
    OrderSuccessArgs receipt;
    receipt.orderNumber = QStringLiteral("0004821");
    receipt.folio = 4821;
    receipt.linkPdf = QStringLiteral("https://dte.example.cl/pdf/76123456-K/39/4821?token=abcdef0123456789");
    receipt.comprador = QStringLiteral("Ana María");
    OrderSuccessArgs counter;
    counter.orderNumber = QStringLiteral("0004822");
    counter.paid = false;
    row("success screen, receipt QR: first frame (1280x720)", success(QSize(1280, 720), receipt), "< 16 ms");
    row("success screen, pay-at-counter block: first frame (1280x720)", success(QSize(1280, 720), counter), "< 16 ms");
    row("success screen, receipt QR: first frame (1080x1920)", success(QSize(1080, 1920), receipt), "< 16 ms");

    delete nav;
    Storage::setStore(nullptr);
    return 0;
}
