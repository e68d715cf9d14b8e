// The ordering screen on screen: its layouts at the kiosk's sizes, the
// accessibility modes, the cart bar, and the input paths a customer and the
// staff use (category taps, cards, barcode scanner, logo, "Inicio").
#include "tst_home_page_fixture.h"

#include "admin_settings_page.h"
#include "cart_screen.h"
#include "product_detail_screen.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "welcome_page.h"
#include "widgets/kiosk_input_dialog.h"

#include "widgets/sticky_cart_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScroller>
#include <QVariantAnimation>

using namespace HomeTest;

class TstHomePageScreen : public QObject
{
    Q_OBJECT
private slots:
    void init() { f.setUp(); }
    void cleanup()
    {
        if (KioskAccessibilityService::instance().isHighContrast())
            KioskAccessibilityService::instance().toggleHighContrast();
        if (KioskAccessibilityService::instance().isWheelchairMode())
            KioskAccessibilityService::instance().toggleWheelchairMode();
        f.tearDown();
    }

    void layouts_data();
    void layouts();
    void accessibilityModes();
    void cartBarModes();
    void soldOutAndCards();

    void barcode_data();
    void barcode();
    void barcodeShortPrefix();
    void logoTaps_data();
    void logoTaps();
    void cornerLongPressAndAdmin();
    void backToVideo_data();
    void backToVideo();
    void redrawAfterCartCloses();
    void groupOrderStartFails();
    void groupOrderAndLanguage();

    void cartBarLeavesTheLastRowClear_data();
    void cartBarLeavesTheLastRowClear();
    void secondQuickAddAtTheSameSpot_data();
    void secondQuickAddAtTheSameSpot();
    void languageRepaintsCardsAndOffers();
    void modeNoticeIsWhole_data();
    void modeNoticeIsWhole();
    void fingerDragScrollsAndPressesNothing_data();
    void fingerDragScrollsAndPressesNothing();
    void logoLongPressRefreshes();

private:
    // A press held on target (at offset from its visible centre) for ms, and
    // on until `until` holds when given: a busy machine may see the long
    // press's timer only after ms.
    void longPress(QWidget *target, QPoint offset = {}, int ms = 700, const std::function<bool()> &until = {})
    {
        QWidget *window = target->window();
        const QPoint pos = target->mapTo(window, target->visibleRegion().boundingRect().center() + offset);
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, pos);
        QTest::qWait(ms);
        if (until)
            (void)QTest::qWaitFor(until, TestWaits::kFloorMs);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, pos);
    }
    static bool prompting() { return KioskInputDialog::current() != nullptr; }
    QPushButton *button(const QString &name) const
    {
        for (ModalOverlay *o : ModalOverlay::openOverlays())
            if (auto *b = o->findChild<QPushButton *>(name))
                return b;
        return f.win->window.findChild<QPushButton *>(name);
    }
    void enterPin(const QString &pin)
    {
        KioskInputDialogView *d = KioskInputDialog::current();
        QVERIFY(d);
        for (const QChar c : pin)
            QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_") + c)));
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    }
    // Counts the paints of a widget.
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    };
    // A catalogue that overflows every list at 1280x720: 16 categories (the
    // first with 24 products), each with a flash offer.
    void longCatalogue()
    {
        Json cats = Json::array();
        for (int c = 0; c < 16; ++c) {
            const long long base = 1000 + c * 100;
            Json products = Json::object();
            const int count = c == 0 ? 24 : 2;
            for (int i = 0; i < count; ++i) {
                Json extra = Json::object();
                if (i == 0)
                    extra["rescate_flash"] = Json{{"precio_final", 500}, {"unidades_disponibles", 5}, {"etiqueta", "-50%"}};
                const Json p = product(base + i, "Producto " + std::to_string(base + i), 1000, extra);
                products[std::to_string(base + i)] = p;
            }
            cats.push_back(Json{{"IdCategoria", c + 1}, {"categoria_nombre", "Categoría " + std::to_string(c + 1)}, {"productos", products}});
        }
        f.tearDown();
        f.setUp(Json(), cats);
    }
    // A catalogue for the input paths, with a clock at Monday noon.
    void barcodeCatalogue()
    {
        HomePage::setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(12, 0)); });
        const Json closed = Json(Json{{"Lunes", Json{{"inicio", "07:00"}, {"fin", "11:00"}}}}.dump());
        const Json cats = Json::array(
            {category("Hamburguesas", {product(101, "Clásica", 5990, Json{{"producto_codigo", " 780000101 "}}),
                                       product(102, "Nocturna", 6990, Json{{"producto_codigo", "780000102"}, {"producto_rango", closed}})}),
             category("Bebidas", {product(301, "Agua", 1290, Json{{"producto_codigo", 780000301}})}),
             category("Desayunos", {product(501, "Café", 1890, Json{{"producto_codigo", "780000501"}})},
                      Json{{"categoria_rango", closed}})});
        f.tearDown();
        f.setUp(Json(), cats);
        HomePage::setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(12, 0)); });
    }
    std::shared_ptr<Cart> cartWith(long long id, int quantity)
    {
        auto cart = std::make_shared<Cart>();
        cart->addUniqueItemWithAdicionales(QStringLiteral("%1-1-663241962").arg(id), id, QStringLiteral("Hamburguesa Clásica"), {}, {},
                                           5990, {}, Json::object(), Json::object(), quantity, {}, std::nullopt, std::nullopt,
                                           std::nullopt);
        return cart;
    }

    Fixture f;
};

void TstHomePageScreen::layouts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withCart");
    QTest::newRow("portrait") << QSize(1080, 1920) << "home_portrait_1080x1920" << false;
    QTest::newRow("landscape full hd") << QSize(1920, 1080) << "home_landscape_1920x1080" << true;
    QTest::newRow("landscape 720") << QSize(1280, 720) << "home_landscape_1280x720" << true;
}

void TstHomePageScreen::layouts()
{
    QFETCH(QSize, size);
    QFETCH(QString, name);
    QFETCH(bool, withCart);
    auto cart = std::make_shared<Cart>();
    HomePage *page = f.open(size, QStringLiteral("Hamburguesas"), cart);
    QVERIFY(page);
    QCOMPARE(page->categoriaSeleccionada(), std::optional<QString>(QStringLiteral("Hamburguesas")));
    if (withCart) {
        QVERIFY(f.tapCard(101, true));
        QVERIFY(f.tapCard(101, true));
        QCOMPARE(cart->items.size(), 1);
    }
    f.settlePictures();
    f.shot(name);
}

void TstHomePageScreen::accessibilityModes()
{
    auto cart = cartWith(101, 2);
    HomePage *page = f.open({1080, 1920}, QStringLiteral("Hamburguesas"), cart);
    auto &access = KioskAccessibilityService::instance();
    access.toggleHighContrast();
    QVERIFY(page->cardContext().highContrast);
    f.settlePictures();
    f.shot(QStringLiteral("home_high_contrast_1080x1920"));
    access.toggleHighContrast();

    // Low reach drops the content by 250 in portrait, animated, under a bar.
    const int mainTop = page->findChild<QWidget *>(QStringLiteral("homeMain"))->y();
    QCOMPARE(mainTop, 0);
    access.toggleWheelchairMode();
    // The animation is held at its midpoint (the clock of a busy machine
    // would decide where it stands after a wait), then let run to its end.
    auto *drop = page->findChild<QVariantAnimation *>(QStringLiteral("lowReachAnimation"));
    QVERIFY(drop);
    QCOMPARE(drop->state(), QAbstractAnimation::Running);
    drop->pause();
    drop->setCurrentTime(drop->duration() / 2);
    const int midway = page->findChild<QWidget *>(QStringLiteral("homeMain"))->y();
    QVERIFY2(midway > 0 && midway < 250, qPrintable(QString::number(midway)));
    drop->resume();
    QTRY_COMPARE(page->findChild<QWidget *>(QStringLiteral("homeMain"))->y(), 250);
    QCOMPARE(page->logo()->y() + 8, 70 + 250);
    auto *bar = page->findChild<QWidget *>(QStringLiteral("lowReachBar"));
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->height(), 65);
    QCOMPARE(page->findChild<QWidget *>(QStringLiteral("inicioPill"))->y(), 75);
    f.settlePictures();
    f.shot(QStringLiteral("home_low_reach_1080x1920"));
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("lowReachOff"))));
    QVERIFY(!access.isWheelchairMode());
    QTRY_COMPARE(page->findChild<QWidget *>(QStringLiteral("homeMain"))->y(), 0);
    QVERIFY(!bar->isVisible());
}

void TstHomePageScreen::cartBarModes()
{
    auto cart = cartWith(101, 2);
    cart->addUniqueItemWithAdicionales(QStringLiteral("201-1-663241962"), 201, QStringLiteral("Papas"), {}, {}, 2490, {},
                                       Json::object(), Json::object(), 3, {}, std::nullopt, std::nullopt, std::nullopt);
    HomePage *page = f.open({1080, 1920}, QStringLiteral("Hamburguesas"), cart);
    QCOMPARE(page->getTotalQuantity(), 5);
    QVERIFY(page->stickyBar()->isVisible());
    QCOMPARE(page->grid()->gridMargins().bottom(), 20); // the grid ends above the bar instead
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("headerCartCounter"))->text(), QStringLiteral("5"));
    QCOMPARE(page->servirLlevar(), QStringLiteral("comer aquí"));
    f.settlePictures();
    f.shot(QStringLiteral("home_bar_dine_in_1080x1920"));
    QVERIFY(Tap::tap(page->stickyBar()->findChild<QAbstractButton *>(QStringLiteral("servirLlevarChip"))));
    QCOMPARE(page->servirLlevar(), QStringLiteral("para_llevar"));
    QCOMPARE(f.store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("para_llevar"));
    QCOMPARE(page->floatingText(), QStringLiteral("Modalidad cambiada: Para Llevar"));
    f.shot(QStringLiteral("home_bar_take_away_1080x1920"));
    QVERIFY(Tap::tap(page->stickyBar()->findChild<QAbstractButton *>(QStringLiteral("servirLlevarChip"))));
    QCOMPARE(f.store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("comer aquí"));
    QCOMPARE(page->floatingText(), QStringLiteral("Modalidad cambiada: Comer en el Local"));
    // An empty cart: no bar, a disabled header button without a counter, margin 20.
    cart->clearCart();
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("inicioPill")))); // empty: straight back to the video
    QTRY_COMPARE(f.win->topName(), QStringLiteral("WelcomePage"));
}

void TstHomePageScreen::soldOutAndCards()
{
    HomePage *page = f.open({1280, 720}, QStringLiteral("Acompañamientos"));
    // Sold out: the card says so and opens nothing.
    QVERIFY(f.tapCard(203));
    QCOMPARE(Notices::currentText(), QStringLiteral("Este producto se encuentra agotado"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Info);
    QCOMPARE(f.win->nav->depth(), 1);
    f.settlePictures();
    f.shot(QStringLiteral("home_sides_1280x720"));
    Q_UNUSED(page);
}

void TstHomePageScreen::barcode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opens");    // product name, "" for none
    QTest::addColumn<QString>("category"); // selection afterwards
    QTest::newRow("with Enter") << "780000101\n" << "Clásica" << "Hamburguesas";
    QTest::newRow("blanks around") << "  780000101  " << "Clásica" << "Hamburguesas";
    QTest::newRow("other category") << "780000301" << "Agua" << "Bebidas";
    QTest::newRow("closed product") << "780000102" << "" << "Hamburguesas";
    QTest::newRow("closed category") << "780000501" << "" << "Hamburguesas";
}

void TstHomePageScreen::barcode()
{
    QFETCH(QString, typed);
    QFETCH(QString, opens);
    QFETCH(QString, category);
    barcodeCatalogue();
    HomePage *page = f.open({1280, 720}, QStringLiteral("Hamburguesas"));
    QLineEdit *field = page->barcodeField();
    QTRY_VERIFY(field->hasFocus());
    for (const QChar c : typed) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::keyClicks(field, QString(c));
    }
    QCOMPARE(f.win->nav->depth(), 1); // nothing until the scanner has been quiet for 200 ms
    if (opens.isEmpty()) {
        QTRY_COMPARE(page->floatingText(), QStringLiteral("Producto no encontrado: ") + typed.trimmed());
        QCOMPARE(f.win->nav->depth(), 1);
    } else {
        QTRY_COMPARE(f.win->topName(), QStringLiteral("ProductDetailScreen"));
        auto *detail = static_cast<ProductDetailScreen *>(f.win->nav->top());
        QCOMPARE(JsonUtil::stringOr(detail->product(), "producto_nombre"), opens);
        QCOMPARE(detail->categoriaNombre(), std::optional<QString>(category));
        QVERIFY(page->floatingText().startsWith(QStringLiteral("Producto:\n") + opens + QStringLiteral(" - $ ")));
        QTest::qWait(400);
        QCOMPARE(f.win->nav->depth(), 2); // once
    }
    QCOMPARE(field->text(), QString());
    QCOMPARE(page->categoriaSeleccionada(), std::optional<QString>(category));
}

void TstHomePageScreen::barcodeShortPrefix()
{
    barcodeCatalogue();
    HomePage *page = f.open({1280, 720}, QStringLiteral("Hamburguesas"));
    QLineEdit *field = page->barcodeField();
    QTest::keyClicks(field, QStringLiteral("ab"));
    QTest::qWait(400);
    QCOMPARE(field->text(), QStringLiteral("ab")); // too short: kept for what follows
    QCOMPARE(page->floatingText(), QString());
    QTest::keyClicks(field, QStringLiteral("780000101"));
    QTRY_COMPARE(page->floatingText(), QStringLiteral("Producto no encontrado: ab780000101"));
    QCOMPARE(field->text(), QString());
    QCOMPARE(f.win->nav->depth(), 1);
}

void TstHomePageScreen::logoTaps_data()
{
    QTest::addColumn<QList<int>>("gapsMs"); // the clock's step before each tap after the first
    QTest::addColumn<bool>("prompt");
    QTest::newRow("five quick taps") << QList<int>{100, 100, 100, 100} << true;
    QTest::newRow("five taps 2.9 s apart") << QList<int>{2900, 2900, 2900, 2900} << true;
    QTest::newRow("four, a pause of 3 s, one") << QList<int>{100, 100, 100, 3000} << false;
    QTest::newRow("four taps only") << QList<int>{100, 100, 100} << false;
}

void TstHomePageScreen::logoTaps()
{
    QFETCH(QList<int>, gapsMs);
    QFETCH(bool, prompt);
    auto now = std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 2), QTime(12, 0)));
    HomePage::setClock([now] { return *now; });
    HomePage *page = f.open({1080, 1920});
    QVERIFY(Tap::tap(page->logo()));
    for (int gap : gapsMs) {
        *now = now->addMSecs(gap);
        QVERIFY(Tap::tap(page->logo()));
    }
    QCOMPARE(KioskInputDialog::current() != nullptr, prompt);
    if (prompt) {
        QCOMPARE(KioskInputDialog::current()->findChild<QLabel *>(QStringLiteral("inputTitle"))->text(),
                 QStringLiteral("Menú de Administrador"));
        QVERIFY(Tap::tap(KioskInputDialog::current()->findChild<QPushButton *>(QStringLiteral("inputCancel"))));
        QTRY_VERIFY(!KioskInputDialog::current());
        QCOMPARE(f.win->nav->top(), page); // a closed prompt changes nothing
    }
}

void TstHomePageScreen::cornerLongPressAndAdmin()
{
    HomePage *page = f.open({1280, 720});
    QWidget *corner = page->findChild<QWidget *>(QStringLiteral("adminCorner"));
    // The corner's far top-right, clear of the accessibility button below it.
    QVERIFY(Tap::tap(corner, QPoint(18, -18)));
    QVERIFY(!KioskInputDialog::current()); // a tap is not a long press
    longPress(corner, QPoint(18, -18), 700, prompting);
    QTRY_VERIFY(KioskInputDialog::current());
    enterPin(QStringLiteral("0000"));
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("PIN incorrecto"));
    QCOMPARE(f.win->nav->top(), page);
    f.releaseOverlay();

    longPress(corner, QPoint(18, -18), 700, prompting);
    QTRY_VERIFY(KioskInputDialog::current());
    enterPin(QStringLiteral("5087"));
    QTRY_COMPARE(f.win->topName(), QStringLiteral("AdminSettingsPage"));
    auto *admin = static_cast<AdminSettingsPage *>(f.win->nav->top());
    QCOMPARE(admin->cart(), page->cart());
    QTRY_VERIFY(!admin->isLoading());
    // Back from the administrator screen: the layout is read again and the catalogue refreshed.
    f.store.values[QStringLiteral("kiosk_columns_landscape")] = QStringLiteral("3");
    f.backend->clearRequests();
    QTest::qWait(50); // the closed prompt leaves the overlay layer
    QVERIFY(Tap::tap(admin->findChild<QPushButton *>(QStringLiteral("adminBack"))));
    QTRY_COMPARE(f.win->nav->top(), page);
    QTRY_COMPARE(page->grid()->columns(), 3);
    QTRY_COMPARE(f.backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), 1);
}

void TstHomePageScreen::backToVideo_data()
{
    QTest::addColumn<QString>("answer"); // "" for an empty cart
    QTest::addColumn<bool>("left");
    QTest::newRow("empty cart: no question") << "" << true;
    QTest::newRow("keep ordering") << "continuarPidiendo" << false;
    QTest::newRow("tap outside") << "outside" << false;
    QTest::newRow("cancel the order") << "siCancelarPedido" << true;
}

void TstHomePageScreen::backToVideo()
{
    QFETCH(QString, answer);
    QFETCH(bool, left);
    f.store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
    f.store.values[QStringLiteral("comprador")] = QStringLiteral("Ana");
    auto cart = answer.isEmpty() ? std::make_shared<Cart>() : cartWith(101, 1);
    HomePage *page = f.open({1080, 1920}, std::nullopt, cart);
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("inicioPill"))));
    if (!answer.isEmpty()) {
        QTRY_VERIFY(button(QStringLiteral("siCancelarPedido")));
        f.shot(QStringLiteral("home_back_to_video_dialog"));
        if (answer == QLatin1String("outside")) {
            ModalOverlay *overlay = ModalOverlay::openOverlays().last();
            const QRect visible = overlay->visibleRegion().boundingRect();
            QVERIFY(Tap::tap(overlay, QPoint(-visible.width() / 2 + 20, -visible.height() / 2 + 20)));
        } else {
            QVERIFY(Tap::tap(button(answer)));
        }
        QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    }
    if (left) {
        QTRY_COMPARE(f.win->topName(), QStringLiteral("WelcomePage"));
        QCOMPARE(f.win->nav->depth(), 1);
        QVERIFY(cart->items.isEmpty());
    } else {
        QTest::qWait(100);
        QCOMPARE(f.win->nav->top(), page);
        QCOMPARE(cart->items.size(), 1);
    }
    // Only a cancelled order deletes the order's stored choices.
    const bool cancelled = answer == QLatin1String("siCancelarPedido");
    QCOMPARE(f.store.values.contains(QStringLiteral("servir_llevar")), !cancelled);
    QCOMPARE(f.store.values.contains(QStringLiteral("comprador")), !cancelled);
}

void TstHomePageScreen::redrawAfterCartCloses()
{
    auto cart = cartWith(101, 2);
    HomePage *page = f.open({1280, 720}, QStringLiteral("Hamburguesas"), cart);
    QVERIFY(Tap::tap(page->stickyBar()->findChild<QAbstractButton *>(QStringLiteral("verPedidoButton"))));
    QTRY_COMPARE(f.win->topName(), QStringLiteral("CartScreen"));
    QCOMPARE(static_cast<CartScreen *>(f.win->nav->top())->cart(), cart);
    // On the cart screen the order and the service mode change.
    cart->addUniqueItemWithAdicionales(QStringLiteral("201-1-663241962"), 201, QStringLiteral("Papas"), {}, {}, 2490, {},
                                       Json::object(), Json::object(), 3, {}, std::nullopt, std::nullopt, std::nullopt);
    f.store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
    QVERIFY(Tap::tap(f.win->nav->top()->findChild<QAbstractButton *>(QStringLiteral("cartBack"))));
    QTRY_COMPARE(f.win->nav->top(), page);
    QTRY_COMPARE(page->servirLlevar(), QStringLiteral("para_llevar"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("headerCartCounter"))->text(), QStringLiteral("5"));
    // The header button opens the cart screen too; emptied there, the bar goes.
    QVERIFY(Tap::tap(page->findChild<QAbstractButton *>(QStringLiteral("headerCartButton"))));
    QTRY_COMPARE(f.win->topName(), QStringLiteral("CartScreen"));
    cart->clearCart();
    QVERIFY(Tap::tap(f.win->nav->top()->findChild<QAbstractButton *>(QStringLiteral("cartBack"))));
    QTRY_COMPARE(f.win->nav->top(), page);
    QVERIFY(!page->stickyBar()->isVisible());
    QVERIFY(!page->findChild<QAbstractButton *>(QStringLiteral("headerCartButton"))->isEnabled());
    QCOMPARE(page->grid()->gridMargins().bottom(), 20);
}

void TstHomePageScreen::groupOrderStartFails()
{
    HomePage *page = f.open({1280, 720}, QStringLiteral("Hamburguesas"));
    QWidget *invite = page->findChild<QWidget *>(QStringLiteral("groupInvite"));
    QVERIFY(invite && invite->isVisible());
    // Its text is sized in logical pixels, like the rest of the screen.
    QCOMPARE(invite->font().pixelSize(), 13);
    QVERIFY(Tap::tap(invite));
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("No se pudo activar el pedido grupal. Revisa la conexión."));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Info); // a plain notice, not a warning
}

void TstHomePageScreen::groupOrderAndLanguage()
{
    HomePage *page = f.open({1080, 1920}, QStringLiteral("Hamburguesas"), cartWith(101, 1));
    QWidget *invite = page->findChild<QWidget *>(QStringLiteral("groupInvite"));
    QWidget *header = page->findChild<QWidget *>(QStringLiteral("groupHeader"));
    QVERIFY(invite->isVisible());
    QVERIFY(!header->isVisible());
    const int columnTop = page->findChild<QWidget *>(QStringLiteral("categoryColumn"))->y();
    // A running group order: its header above the categories, no invite,
    // the guests' chips on the cards.
    HybridSessionService *hybrid = HybridSessionService::instance();
    hybrid->isActive = true;
    hybrid->shortCode = QStringLiteral("K7Q2");
    hybrid->productBadges = Json{{"101", Json::array({Json{{"alias", "Ana"}, {"color_hex", "#7C3AED"}, {"quantity", 2}}})}};
    hybrid->lastActivityEvent = QStringLiteral("Ana agregó Hamburguesa Clásica");
    emit hybrid->changed();
    QVERIFY(header->isVisible());
    QVERIFY(!invite->isVisible());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("categoryColumn"))->y() > columnTop);
    // The logo overhanging the banner covers none of the header.
    QVERIFY(!page->logo()->geometry().intersects(QRect(header->mapTo(page, QPoint(0, 0)), header->size())));
    QVERIFY(page->cardContext().hybridActive);
    f.settlePictures();
    f.shot(QStringLiteral("home_group_order_1080x1920"));
    hybrid->endSessionLocal();
    hybrid->productBadges = Json::object();
    hybrid->lastActivityEvent.reset();
    emit hybrid->changed();
    QVERIFY(invite->isVisible());
    QVERIFY(!header->isVisible());
    QCOMPARE(page->findChild<QWidget *>(QStringLiteral("categoryColumn"))->y(), columnTop);

    // The language: names and texts follow it.
    KioskLocalization::instance().setLanguage(QStringLiteral("en"));
    QCOMPARE(page->categoryList()->model()->index(0, 0).data().toString(), QStringLiteral("Burgers"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("categoryTitle"))->text(), QStringLiteral("Burgers"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("categoriesHeading"))->text(),
             KioskLocalization::text(QStringLiteral("en"), QStringLiteral("categorias")));
    f.shot(QStringLiteral("home_english_1080x1920"));
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
    QCOMPARE(page->categoryList()->model()->index(0, 0).data().toString(), QStringLiteral("Hamburguesas"));
}

void TstHomePageScreen::cartBarLeavesTheLastRowClear_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape 1280x720") << QSize(1280, 720);
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920);
}

void TstHomePageScreen::cartBarLeavesTheLastRowClear()
{
    QFETCH(QSize, size);
    HomePage *page = f.open(size, QStringLiteral("Hamburguesas"));
    ProductGridView *grid = page->grid();
    QVERIFY(!page->stickyBar()->isVisible());
    // The first add brings the bar.
    QVERIFY(f.tapCard(101, true));
    QTRY_VERIFY(page->stickyBar()->isVisible());
    QWidget *window = &f.win->window;
    const int gridBottom = grid->viewport()->mapTo(window, QPoint(0, grid->viewport()->height())).y();
    const int barTop = page->stickyBar()->mapTo(window, QPoint(0, StickyCartBar::kShadow)).y();
    QVERIFY2(gridBottom <= barTop, qPrintable(QStringLiteral("grid ends at %1, bar starts at %2").arg(gridBottom).arg(barTop)));
    // The version text stays off the bar (its corner holds the cart's icon and count).
    const QWidget *version = page->findChild<QWidget *>(QStringLiteral("homeVersion"));
    QVERIFY(version && version->isVisible());
    QVERIFY2(version->mapTo(window, QPoint(0, version->height())).y() <= barTop,
        qPrintable(QStringLiteral("the version ends at %1, the bar starts at %2")
                       .arg(version->mapTo(window, QPoint(0, version->height())).y())
                       .arg(barTop)));
    // Every "+" of a card the grid shows whole is the grid's to take: the bar covers none.
    auto *model = qobject_cast<ProductListModel *>(grid->model());
    int checked = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QRect plus = ProductCardDelegate::quickAddRect(grid->cardRect(row));
        if (plus.top() < 0 || plus.bottom() >= grid->viewport()->height())
            continue;
        ++checked;
        const QPoint at = grid->viewport()->mapTo(window, plus.center());
        QCOMPARE(window->childAt(at), grid->viewport());
    }
    QVERIFY(checked > 0);
    // At rest at the top, the first row shows whole, its prices and "+" too,
    // even where a card of the configured shape would be taller than the grid.
    grid->verticalScrollBar()->setValue(0);
    QVERIFY(ProductCardDelegate::priceBand(grid->cardRect(0)).bottom() < grid->viewport()->height());
    QVERIFY(ProductCardDelegate::quickAddRect(grid->cardRect(0)).bottom() < grid->viewport()->height());
    f.settlePictures();
    f.shot(QStringLiteral("home_bar_room_%1x%2").arg(size.width()).arg(size.height()));
}

void TstHomePageScreen::secondQuickAddAtTheSameSpot_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape 1280x720") << QSize(1280, 720);
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920);
}

void TstHomePageScreen::secondQuickAddAtTheSameSpot()
{
    // A customer adding two of a product taps its "+" twice at the same
    // spot; the first add brings the cart bar, and the card stays under the
    // finger. The grid is scrolled so that a card's price row ends at its
    // bottom edge, where the bar would land had the grid made room for it
    // only then. Every product adds at once: a "+" of a product with choices
    // opens its screen instead.
    Json map = Json::object();
    for (long long id = 1; id <= 40; ++id)
        map[std::to_string(id)] = product(id, "Producto " + std::to_string(id), 1000 + 10 * double(id));
    f.tearDown();
    f.setUp(Json(), Json::array({Json{{"IdCategoria", 1}, {"categoria_nombre", "Hamburguesas"}, {"productos", map}}}));
    QFETCH(QSize, size);
    HomePage *page = f.open(size, QStringLiteral("Hamburguesas"));
    ProductGridView *grid = page->grid();
    QWidget *window = &f.win->window;
    QScrollBar *scroll = grid->verticalScrollBar();
    const int row = grid->model()->rowCount() / 2;
    const int h = grid->viewport()->height();
    const int value = scroll->value() + ProductCardDelegate::priceBand(grid->cardRect(row)).bottom() - (h - 1);
    QVERIFY2(value > 0 && value <= scroll->maximum(), qPrintable(QStringLiteral("%1 of %2").arg(value).arg(scroll->maximum())));
    scroll->setValue(value);
    const QRect plus = ProductCardDelegate::quickAddRect(grid->cardRect(row));
    QCOMPARE(ProductCardDelegate::priceBand(grid->cardRect(row)).bottom(), h - 1);
    const QPoint at = grid->viewport()->mapTo(window, plus.center());
    QCOMPARE(window->childAt(at), grid->viewport());
    QVERIFY(!page->stickyBar()->isVisible());

    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QTRY_VERIFY(page->stickyBar()->isVisible());
    QCOMPARE(page->getTotalQuantity(), 1);
    QCOMPARE(scroll->value(), value);
    QCOMPARE(ProductCardDelegate::quickAddRect(grid->cardRect(row)), plus); // not moved
    QCOMPARE(window->childAt(at), grid->viewport());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(page->getTotalQuantity(), 2);
    QCOMPARE(page->cart()->items.size(), 1);
    QCOMPARE(f.win->nav->top(), page);
    // The add's notice covers no price the grid shows, not even the row
    // that ends at the grid's bottom edge.
    const QRect notice = page->floatingRect();
    QVERIFY(!notice.isEmpty());
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QRect band = ProductCardDelegate::priceBand(grid->cardRect(r)).intersected(grid->viewport()->rect());
        if (band.isEmpty())
            continue;
        const QRect shown(grid->viewport()->mapTo(window, band.topLeft()), band.size());
        QVERIFY2(!shown.intersects(notice), qPrintable(QStringLiteral("the notice at (%1,%2 %3x%4) covers row %5's price")
                                                          .arg(notice.x()).arg(notice.y()).arg(notice.width())
                                                          .arg(notice.height()).arg(r)));
    }
    f.shot(QStringLiteral("home_add_notice_%1x%2").arg(size.width()).arg(size.height()));

    // Scrolled, with the bar and the add's notice up: every "+" the grid
    // shows whole is the grid's to take, and its price shows whole.
    int checked = 0;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QRect card = grid->cardRect(r);
        const QRect add = ProductCardDelegate::quickAddRect(card);
        if (add.top() < 0 || add.bottom() >= h)
            continue;
        ++checked;
        QVERIFY(ProductCardDelegate::priceBand(card).top() >= 0 && ProductCardDelegate::priceBand(card).bottom() < h);
        QCOMPARE(window->childAt(grid->viewport()->mapTo(window, add.center())), grid->viewport());
    }
    QVERIFY(checked > 0);
    f.settlePictures();
    f.shot(QStringLiteral("home_second_add_%1x%2").arg(size.width()).arg(size.height()));
}

void TstHomePageScreen::languageRepaintsCardsAndOffers()
{
    // Names in two languages and nothing else that changes with the
    // language, so that no other change moves or repaints the grid or the strip.
    const Json offer{{"precio_final", 500}, {"unidades_disponibles", 3}};
    const Json cats = Json::array({category("Postres",
                                            {product(1, "Helado", 1500, Json{{"producto_nombre_en", "Ice cream"}, {"rescate_flash", offer}}),
                                             product(2, "Flan", 1200, Json{{"producto_nombre_en", "Custard"}})},
                                            Json{{"categoria_nombre_en", "Desserts"}})});
    f.tearDown();
    f.setUp(Json(), cats);
    HomePage *page = f.open({1280, 720}, QStringLiteral("Postres"));
    QVERIFY(page->offerList()->isVisible());
    QVERIFY(page->grid()->isVisible());
    PaintCounter cards, offers;
    page->grid()->viewport()->installEventFilter(&cards);
    page->offerList()->viewport()->installEventFilter(&offers);
    QTest::qWait(50);
    cards.paints = offers.paints = 0;
    KioskLocalization::instance().setLanguage(QStringLiteral("en"));
    // Both are painted again at once, in the new language.
    QTRY_VERIFY(cards.paints > 0 && offers.paints > 0);
    QCOMPARE(ProductCardDelegate::nameText(page->visibleProducts()[0]), QStringLiteral("Ice cream"));
    QCOMPARE(page->offerList()->model()->index(0, 0).data().toString(), QStringLiteral("Ice cream"));
    f.settlePictures();
    f.shot(QStringLiteral("home_english_1280x720"));
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
}

void TstHomePageScreen::modeNoticeIsWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape 1280x720") << QSize(1280, 720);
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920);
    QTest::newRow("narrow 420x900") << QSize(420, 900);
}

void TstHomePageScreen::modeNoticeIsWhole()
{
    QFETCH(QSize, size);
    HomePage *page = f.open(size, QStringLiteral("Hamburguesas"), cartWith(101, 1));
    QAbstractButton *chip = page->stickyBar()->findChild<QAbstractButton *>(QStringLiteral("servirLlevarChip"));
    QVERIFY(Tap::tap(chip));
    QVERIFY(Tap::tap(chip));
    QCOMPARE(page->floatingText(), QStringLiteral("Modalidad cambiada: Comer en el Local"));
    const QStringList lines = page->floatingLines();
    // Every word is drawn, none cut by an ellipsis (a narrow window wraps).
    QCOMPARE(lines.join(QLatin1Char(' ')), page->floatingText());
    QVERIFY(!lines.join(QString()).contains(QChar(0x2026)));
    if (size.width() < 500)
        QVERIFY(lines.size() > 1);
    f.shot(QStringLiteral("home_mode_notice_%1x%2").arg(size.width()).arg(size.height()));
}

void TstHomePageScreen::fingerDragScrollsAndPressesNothing_data()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("product grid") << "grid";
    QTest::newRow("category column") << "categories";
    QTest::newRow("offer strip") << "offers";
}

void TstHomePageScreen::fingerDragScrollsAndPressesNothing()
{
    QFETCH(QString, list);
    longCatalogue();
    HomePage *page = f.open({1280, 720});
    const std::optional<QString> selected = page->categoriaSeleccionada();
    QCOMPARE(selected, std::optional<QString>(QStringLiteral("Categoría 1")));
    QAbstractScrollArea *area = list == QLatin1String("grid")         ? static_cast<QAbstractScrollArea *>(page->grid())
                                : list == QLatin1String("categories") ? page->categoryList()
                                                                      : page->offerList();
    const bool sideways = list == QLatin1String("offers");
    QScrollBar *bar = sideways ? area->horizontalScrollBar() : area->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    QVERIFY2(bar->maximum() > 200, "the list must be long enough to scroll");
    // A finger put down on a card or tile and moved, as a person scrolls.
    QVERIFY(Tap::drag(area->viewport(), sideways ? QPoint(-300, 0) : QPoint(0, -220)));
    QTRY_COMPARE(QScroller::scroller(area->viewport())->state(), QScroller::Inactive);
    QVERIFY2(bar->value() > 100, qPrintable(QString::number(bar->value())));
    // Nothing under the finger was pressed: no product screen, nothing added,
    // the same category, no notice.
    QCOMPARE(f.win->nav->top(), page);
    QVERIFY(page->cart()->items.isEmpty());
    QCOMPARE(page->categoriaSeleccionada(), selected);
    QCOMPARE(page->floatingText(), QString());
    QCOMPARE(Notices::currentText(), QString());
}

void TstHomePageScreen::logoLongPressRefreshes()
{
    HomePage *page = f.open({1280, 720});
    f.backend->clearRequests();
    QWidget *logo = page->logo();
    QWidget *window = logo->window();
    const QPoint pos = logo->mapTo(window, logo->rect().center());
    QWidget *under = window->childAt(pos);
    QVERIFY2(under == logo || logo->isAncestorOf(under), qPrintable(Tap::describe(under)));
    // A finger held on the logo through the window: the refresh starts while it is held.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, pos);
    QTRY_COMPARE_WITH_TIMEOUT(f.backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), 1, 10000);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, pos);
    QTRY_COMPARE_WITH_TIMEOUT(Notices::currentText(), QStringLiteral("Productos actualizados"), 10000);
    QCOMPARE(f.win->nav->top(), page);
    QVERIFY(!KioskInputDialog::current()); // a long press is not one of the five taps
}

QTEST_MAIN(TstHomePageScreen)
#include "tst_home_page_screen.moc"
