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

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
            (void)QTest::qWaitFor(until, 10000);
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
    QCOMPARE(page->grid()->gridMargins().bottom(), 95);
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
    QVERIFY(Tap::tap(invite));
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("No se pudo activar el pedido grupal. Revisa la conexión."));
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

QTEST_MAIN(TstHomePageScreen)
#include "tst_home_page_screen.moc"
