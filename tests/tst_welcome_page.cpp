// The welcome screen's administrator way in: five taps within 3 s of each
// other, then the PIN.
#include "admin_settings_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "welcome_page.h"
#include "services/kiosk_accessibility_service.h"
#include "tap.h"
#include "widgets/kiosk_input_dialog.h"

#include <QPushButton>
#include <QtTest>

class TstWelcomePage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fiveTapsAndPinOpenAdmin();
    void slowTapsDoNothing();
    void tapsReachTheScreenThroughNotices();

private:
    void tap(int times);
    MemoryStore store;
    std::unique_ptr<Navigator> nav;
    QPointer<WelcomePage> page;
};

void TstWelcomePage::init()
{
    Storage::setStore(&store);
    nav = std::make_unique<Navigator>();
    nav->resize(1280, 720);
    nav->show();
    page = new WelcomePage;
    nav->pushAndRemoveAll(page);
}

void TstWelcomePage::cleanup()
{
    // A dialog still open is closed the way a person would.
    if (auto *d = KioskInputDialog::current(); d && !ModalOverlay::openOverlays().isEmpty())
        if (auto *cancel = d->findChild<QPushButton *>(QStringLiteral("inputCancel")))
            QVERIFY(Tap::tap(cancel));
    nav.reset();
    Storage::setStore(nullptr);
}

void TstWelcomePage::tap(int times)
{
    for (int i = 0; i < times; ++i)
        QVERIFY(Tap::tapAt(page, QPoint(640, 200)));
}

void TstWelcomePage::fiveTapsAndPinOpenAdmin()
{
    tap(4);
    QVERIFY(!KioskInputDialog::current());
    tap(1);
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    for (const QChar c : AdminSettingsPage::defaultAdminPin())
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_") + c)));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    QTRY_VERIFY(qobject_cast<AdminSettingsPage *>(nav->top()));
    QCOMPARE(nav->depth(), 2); // over the welcome screen, which stays below
}

void TstWelcomePage::slowTapsDoNothing()
{
    tap(3);
    QTest::qWait(WelcomePage::kAdminTapGapMs + 100);
    tap(2);
    QVERIFY(!KioskInputDialog::current());
    QCOMPARE(nav->top(), page.data());
}

void TstWelcomePage::tapsReachTheScreenThroughNotices()
{
    // As after the setup: its notice shows over the welcome screen.
    Notices::success(QStringLiteral("Todo guardado exitosamente"));
    tap(5);
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    // A wrong PIN: the dialog closes and its red notice shows for 2 s.
    for (const QChar c : QStringLiteral("1111"))
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_") + c)));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("PIN incorrecto"));
    QCOMPARE(Notices::currentDuration(), 2000);
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    // The accessibility button in the corner, under the notice's row, still answers.
    auto *access = page->findChild<KioskAccessibilityButton *>();
    QVERIFY(access);
    QVERIFY(Tap::tap(access));
    QTRY_COMPARE(ModalOverlay::openOverlays().size(), 1);
    QVERIFY(Tap::tap(ModalOverlay::openOverlays().first()->findChild<QPushButton *>(QStringLiteral("accessibilityClose"))));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    // And the five taps once the notice has timed out.
    QTRY_VERIFY_WITH_TIMEOUT(Notices::currentText().isEmpty(), 4000);
    tap(5);
    QVERIFY(KioskInputDialog::current());
}

QTEST_MAIN(TstWelcomePage)
#include "tst_welcome_page.moc"
