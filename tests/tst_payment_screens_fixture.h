#pragma once
// What the card route, payment-method and success screen tests share: a
// store, the fake backend answering the gateway list, a window with the
// navigator, a cart of "$ 19.448", and a page factory that records every
// payment page opened (each a plain screen named after the page).
#include "cart_test_util.h"
#include "services/payment_pages.h"
#include "setup_test_util.h"

#include <QAbstractButton>
#include <QLabel>
#include <QtTest>

namespace PayTest {

using CartTest::j;

struct Opened
{
    QString page;
    QString gateway;
    QString name;
    std::optional<QString> terminalId;
    int baudRate = 0;
    bool cardOnly = false;
    std::shared_ptr<Cart> cart;
};

inline QString describe(const Opened &o)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(o.page, o.gateway, o.name, o.terminalId.value_or(QStringLiteral("-")))
        .arg(o.baudRate)
        .arg(o.cardOnly ? QStringLiteral("cardOnly") : QString());
}

struct Env
{
    MemoryStore store;
    FakeBackend backend;
    QWidget window;
    Navigator *nav = nullptr;
    QList<Opened> opened;
    std::shared_ptr<Cart> cart = std::make_shared<Cart>();

    // recordCashPage: the card-only picker is recorded too (the route's
    // tests); otherwise the real CashPage opens.
    explicit Env(QSize size = QSize(1280, 720), bool recordCashPage = true)
    {
        CartTest::loadFonts();
        Storage::setStore(&store);
        PaymentService::instance().clearCache();
        QVERIFY(backend.start());
        AppConfig::setBaseUrl(backend.baseUrl());
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
        setConfig(CartTest::config());
        setGateways(Json::array({Json {{"gateway", "transbank_pos"}, {"es_default", true}}}));
        CartTest::addLine(*cart, QStringLiteral("a"), 101, QStringLiteral("Hamburguesa Clásica"), 9724, 2);

        PaymentPages::Factory f;
        f.pagoPage = [this](std::shared_ptr<Cart> c, int baud, std::optional<QString> g) {
            return record({QStringLiteral("PagoPage"), g.value_or(QString()), {}, {}, baud, false, c});
        };
        f.pagoCloudPage = [this](std::shared_ptr<Cart> c, QString g, QString name, std::optional<QString> t) {
            return record({QStringLiteral("PagoCloudPage"), g, name, t, 0, false, c});
        };
        f.pagoCash = [this](std::shared_ptr<Cart> c) {
            return record({QStringLiteral("PagoCash"), {}, {}, {}, 0, false, c});
        };
        f.pagoCashMachine = [this](std::shared_ptr<Cart> c) {
            return record({QStringLiteral("PagoCashMachine"), {}, {}, {}, 0, false, c});
        };
        if (recordCashPage)
            f.cashPage = [this](std::shared_ptr<Cart> c, bool cardOnly) {
                return record({QStringLiteral("CashPage"), {}, {}, {}, 0, cardOnly, c});
            };
        PaymentPages::setFactory(f);

        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        auto *home = new QLabel(QStringLiteral("cart"));
        home->setObjectName(QStringLiteral("CartStub"));
        nav->pushAndRemoveAll(home);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Env()
    {
        for (ModalOverlay *o : ModalOverlay::openOverlays())
            o->dismiss();
        Notices::hide();
        PaymentPages::resetFactory();
        delete nav;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Storage::setStore(nullptr);
    }

    QWidget *record(const Opened &o)
    {
        opened.append(o);
        auto *page = new QLabel(o.page);
        page->setObjectName(QStringLiteral("opened_") + o.page);
        return page;
    }
    QStringList openedText() const
    {
        QStringList out;
        for (const Opened &o : opened)
            out << describe(o);
        return out;
    }
    void setConfig(const Json &c)
    {
        store.values[QStringLiteral("configuraciones")] = JsonUtil::dump(Json::array({c}));
    }
    void setGateways(const Json &list, int delayMs = 0)
    {
        FakeReply r = FakeReply::json(200, Json {{"pasarelas", list}});
        r.delayMs = delayMs;
        backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"), r);
    }
    int gatewayFetches() const { return backend.countTo(QStringLiteral("/api/v1/pagos/disponibles")); }
    void resize(QSize size)
    {
        window.resize(size);
        nav->resize(size);
        QCoreApplication::processEvents();
    }
    QString topName() const { return nav->top() ? nav->top()->objectName() : QString(); }
};

template <typename T = QWidget> T *find(QWidget *root, const QString &name)
{
    return root ? root->findChild<T *>(name) : nullptr;
}

// Two taps in a row on the spot where target is, the way a hurried finger
// gives them: the second lands on whatever is there by then.
[[nodiscard]] inline bool doubleTap(QWidget *target)
{
    // Where the button was is taken before the first tap, which may delete it.
    QPointer<QWidget> guard(target);
    QPointer<QWidget> window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    if (!Tap::tap(target))
        return false;
    if (window && window->windowHandle())
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    // And the same second tap reaching the button itself, as one already on
    // its way to it before the first one was handled would.
    if (guard)
        QTest::mouseClick(guard.data(), Qt::LeftButton);
    return true;
}

// Whether w lies wholly inside its window and is not covered at its centre.
inline bool onScreen(QWidget *w, QString *why = nullptr)
{
    if (!w || !w->isVisible()) {
        if (why)
            *why = QStringLiteral("not visible");
        return false;
    }
    const QRect inWindow(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    if (!w->window()->rect().contains(inWindow)) {
        if (why)
            *why = QStringLiteral("%1 at (%2,%3 %4x%5) outside the window")
                       .arg(w->objectName())
                       .arg(inWindow.x())
                       .arg(inWindow.y())
                       .arg(inWindow.width())
                       .arg(inWindow.height());
        return false;
    }
    // Inside a scroll area it must show without scrolling.
    const QRect visible = w->visibleRegion().boundingRect();
    if (visible.size() != w->size()) {
        if (why)
            *why = QStringLiteral("%1 only partly visible").arg(w->objectName());
        return false;
    }
    return Tap::reaches(w, why);
}

// Whether a label shows its whole text on one line (no cut).
inline bool wholeText(QLabel *l)
{
    return l && l->isVisible() && QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->contentsRect().width();
}

} // namespace PayTest
