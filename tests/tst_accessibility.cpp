// The accessibility modes: the two flags, the floating button's colours and
// the sheet that switches them, restyled and retranslated while open.
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "setup_test_util.h"
#include "tap.h"
#include "welcome_page.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace SetupTest;

class TstAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void buttonColours_data();
    void buttonColours();
    void sheetSwitchesAndRestyles();
    void sheetFollowsLanguage();
    void switchThumbsShowWhole();

private:
    void setModes(bool wheelchair, bool contrast)
    {
        auto &a = KioskAccessibilityService::instance();
        if (a.isWheelchairMode() != wheelchair)
            a.toggleWheelchairMode();
        if (a.isHighContrast() != contrast)
            a.toggleHighContrast();
    }
    QWidget *sheet() const
    {
        const auto open = ModalOverlay::openOverlays();
        return open.isEmpty() ? nullptr : open.last()->findChild<QWidget *>(QStringLiteral("accessibilitySheet"));
    }
    Window *win = nullptr;
};

void TstAccessibility::init()
{
    setModes(false, false);
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
    win = new Window;
    win->nav->pushAndRemoveAll(new WelcomePage);
}

void TstAccessibility::cleanup()
{
    delete win;
    setModes(false, false);
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
}

void TstAccessibility::buttonColours_data()
{
    QTest::addColumn<bool>("wheelchair");
    QTest::addColumn<bool>("contrast");
    QTest::addColumn<QColor>("centre"); // background beside the icon
    QTest::addColumn<QColor>("rim");
    QTest::newRow("none") << false << false << QColor(0, 0, 0, 166) << QColor(255, 255, 255, 138);
    QTest::newRow("low reach") << true << false << QColor(0x7B, 0x1F, 0xA2) << QColor(255, 255, 255, 138);
    QTest::newRow("high contrast") << false << true << QColor(Qt::black) << QColor(0xFF, 0xEB, 0x3B);
    QTest::newRow("both") << true << true << QColor(Qt::black) << QColor(0xFF, 0xEB, 0x3B);
}

void TstAccessibility::buttonColours()
{
    QFETCH(bool, wheelchair);
    QFETCH(bool, contrast);
    QFETCH(QColor, centre);
    QFETCH(QColor, rim);
    setModes(wheelchair, contrast);
    KioskAccessibilityButton button;
    button.setGraphicsEffect(nullptr);
    QImage img(button.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    button.render(&img, {}, {}, QWidget::DrawChildren); // the button alone, without a background
    auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12
            && qAbs(a.alpha() - b.alpha()) < 20;
    };
    const QColor inside = img.pixelColor(12, 28);
    const QColor edge = img.pixelColor(2, 28);
    QVERIFY2(near(inside, centre), qPrintable(inside.name(QColor::HexArgb)));
    if (contrast) // the thick yellow rim
        QVERIFY2(near(edge, rim), qPrintable(edge.name(QColor::HexArgb)));
    else
        QVERIFY2(edge.alpha() > 0 && edge.red() > inside.red(), qPrintable(edge.name(QColor::HexArgb)));
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("none"))
        shot(&win->window, QStringLiteral("welcome_placeholder"));
}

void TstAccessibility::sheetSwitchesAndRestyles()
{
    QSignalSpy changes(&KioskAccessibilityService::instance(), &KioskAccessibilityService::changed);
    QVERIFY(Tap::tap(win->window.findChild<KioskAccessibilityButton *>()));
    QVERIFY(sheet());
    shot(&win->window, QStringLiteral("accessibility_sheet"));
    QVERIFY(Tap::tap(sheet()->findChild<QAbstractButton *>(QStringLiteral("switchContrast"))));
    QVERIFY(KioskAccessibilityService::instance().isHighContrast());
    QVERIFY(sheet()->styleSheet().contains(QStringLiteral("3px solid black")));
    QVERIFY(sheet()->findChild<QAbstractButton *>(QStringLiteral("switchContrast"))->isChecked());
    shot(&win->window, QStringLiteral("accessibility_sheet_contrast"));
    QVERIFY(Tap::tap(sheet()->findChild<QAbstractButton *>(QStringLiteral("switchWheelchair"))));
    QVERIFY(KioskAccessibilityService::instance().isWheelchairMode());
    QCOMPARE(changes.count(), 2);
    QVERIFY(Tap::tap(sheet()->findChild<QPushButton *>(QStringLiteral("accessibilityApply"))));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    QCOMPARE(changes.count(), 2); // closing changes nothing more
    // A flag switched off elsewhere shows off when the sheet opens again.
    KioskAccessibilityService::instance().toggleWheelchairMode();
    KioskAccessibilityService::showAccessibilityDialog(win->nav->top());
    QVERIFY(sheet());
    QVERIFY(!sheet()->findChild<QAbstractButton *>(QStringLiteral("switchWheelchair"))->isChecked());
    // A tap outside closes it, as a bottom sheet does.
    QVERIFY(Tap::tapAt(ModalOverlay::openOverlays().last(), QPoint(5, 5)));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
}

void TstAccessibility::sheetFollowsLanguage()
{
    KioskAccessibilityService::showAccessibilityDialog(nullptr);
    QVERIFY(sheet());
    auto *title = sheet()->findChild<QLabel *>(QStringLiteral("accessibilityTitle"));
    QCOMPARE(title->text(), QStringLiteral("Opciones de Accesibilidad Inclusiva"));
    KioskLocalization::instance().setLanguage(QStringLiteral("en"));
    QCOMPARE(title->text(), KioskLocalization::text(QStringLiteral("en"), QStringLiteral("accesibilidad_titulo")));
    QVERIFY(title->text() != QStringLiteral("Opciones de Accesibilidad Inclusiva"));
    QCOMPARE(sheet()->findChild<QPushButton *>(QStringLiteral("accessibilityApply"))->text(),
             KioskLocalization::text(QStringLiteral("en"), QStringLiteral("aplicar_y_continuar")));
    QVERIFY(Tap::tap(sheet()->findChild<QPushButton *>(QStringLiteral("accessibilityClose"))));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
}

void TstAccessibility::switchThumbsShowWhole()
{
    KioskAccessibilityService::showAccessibilityDialog(nullptr);
    QVERIFY(sheet());
    QCoreApplication::processEvents();
    for (const bool on : {false, true}) {
        for (const char *name : {"switchWheelchair", "switchContrast"}) {
            auto *sw = sheet()->findChild<QAbstractButton *>(QString::fromLatin1(name));
            QCOMPARE(sw->isChecked(), on);
            // On the white sheet, the thumb's outline shows above and below
            // the track: its top and bottom edges are not lost in the white.
            const QImage img = sheet()->grab(QRect(sw->mapTo(sheet(), QPoint()), sw->size())).toImage();
            const int thumbX = on ? sw->width() - sw->height() / 2 : sw->height() / 2;
            auto darkest = [&](int y0, int y1) {
                int d = 255;
                for (int y = y0; y <= y1; ++y)
                    d = qMin(d, qGray(img.pixel(thumbX, y)));
                return d;
            };
            QVERIFY2(darkest(1, 5) < 235, qPrintable(QStringLiteral("%1 on=%2 top").arg(name).arg(on)));
            QVERIFY2(darkest(sw->height() - 7, sw->height() - 2) < 235, qPrintable(QStringLiteral("%1 on=%2 bottom").arg(name).arg(on)));
            // and its middle is white, not the track's colour.
            QVERIFY(qGray(img.pixel(thumbX, sw->height() / 2 - 1)) > 240);
        }
        if (!on) {
            QVERIFY(Tap::tap(sheet()->findChild<QAbstractButton *>(QStringLiteral("switchWheelchair"))));
            QVERIFY(Tap::tap(sheet()->findChild<QAbstractButton *>(QStringLiteral("switchContrast"))));
            QCoreApplication::processEvents();
        }
    }
    shot(&win->window, QStringLiteral("accessibility_sheet_both_on"));
    QVERIFY(Tap::tap(sheet()->findChild<QPushButton *>(QStringLiteral("accessibilityApply"))));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
}

QTEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
