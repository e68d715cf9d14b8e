// The welcome screen's administrator way in: five taps within 3 s of each
// other, then the PIN.
#include "admin_settings_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "welcome_page.h"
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
    if (auto *d = KioskInputDialog::current())
        if (auto *cancel = d->findChild<QPushButton *>(QStringLiteral("inputCancel")))
            cancel->click();
    nav.reset();
    Storage::setStore(nullptr);
}

void TstWelcomePage::tap(int times)
{
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(640, 200));
}

void TstWelcomePage::fiveTapsAndPinOpenAdmin()
{
    tap(4);
    QVERIFY(!KioskInputDialog::current());
    tap(1);
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    for (const QChar c : AdminSettingsPage::defaultAdminPin())
        d->findChild<QPushButton *>(QStringLiteral("key_") + c)->click();
    d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))->click();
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

QTEST_MAIN(TstWelcomePage)
#include "tst_welcome_page.moc"
