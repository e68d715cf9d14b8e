// The RUT check and the on-screen keyboard with its text-entry dialog.
#include "platform/navigator.h"
#include "tap.h"
#include "utils/rut_validator.h"
#include "widgets/kiosk_input_dialog.h"
#include "widgets/kiosk_keyboard.h"
#include "test_paths.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Searches the whole widget tree under root. A missing name gives a warning and null, which
// press() turns into a test failure; code that uses the result directly relies on the key being
// there.
QPushButton *key(QWidget *root, const QString &name)
{
    auto *b = root->findChild<QPushButton *>(name);
    if (!b)
        qWarning() << "no key" << name;
    return b;
}
// Taps a key through the window, showing a keyboard that stands alone first.
void press(QWidget *root, const QString &name)
{
    // For a keyboard made without a parent this is the keyboard itself; for a dialog it is the
    // fixture's window, which is already shown.
    QWidget *window = root->window();
    if (!window->isVisible()) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    QPushButton *b = key(root, name);
    // A failed check here returns from press() alone: the test is marked as failed, but the caller
    // goes on with its next statement.
    QVERIFY2(b, qPrintable(name));
    QVERIFY(Tap::tap(b));
}
// What a button's text shows: "&&" is a "&", a lone "&" marks a shortcut.
QString shownText(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // The length is checked before the next character is read, so an "&" at the very end
            // is simply dropped. "A&&B" gives "A&B", while "A&B" gives "AB".
            if (i + 1 < text.size() && text[i + 1] == u'&')
                out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}
// How many pixels of the button's middle differ clearly from its face, as
// drawn on the keyboard (a key's own face may be see-through).
int inkPixels(QWidget *keyboard, QPushButton *b)
{
    // Grabs from the keyboard and not from the button, so that whatever is painted behind a
    // see-through key is in the picture too.
    const QImage img = keyboard->grab(QRect(b->mapTo(keyboard, QPoint()), b->size())).toImage();
    // The face colour is sampled in the middle column, 5 pixels below the top edge, where the
    // label is not expected to reach.
    const QColor face = img.pixelColor(img.width() / 2, 5);
    int n = 0;
    // Looks only at the middle half of the height and leaves 8 pixels at each side, which keeps
    // borders and corners out of the count.
    for (int y = img.height() / 4; y < img.height() * 3 / 4; ++y)
        for (int x = 8; x < img.width() - 8; ++x) {
            const QColor c = img.pixelColor(x, y);
            // The three channel differences are added up. Text of (30, 41, 59) on white gives 225
            // + 214 + 196 = 635 and counts; a faint edge of (230, 230, 230) gives 75 and does not.
            if (qAbs(c.red() - face.red()) + qAbs(c.green() - face.green()) + qAbs(c.blue() - face.blue()) > 120)
                ++n;
        }
    return n;
}
// Each character must be the exact name of a key on the face now shown, capitals included. A space
// does not work here, because its key is called key_space.
void type(QWidget *root, const QString &text)
{
    for (const QChar c : text)
        press(root, QStringLiteral("key_") + c);
}
// The pictures are a by-product: one that cannot be saved fails no test.
void shot(QWidget *w, const QString &name)
{
    QDir().mkpath(TestPaths::screenshots());
    w->grab().save((TestPaths::screenshots() + QStringLiteral("/%1.png")).arg(name));
}
} // namespace

// Qt Test runs a slot once for each row of the _data() slot named after it. The RUT tests need no
// widget, the keyboard tests drive a keyboard that stands alone and writes into a TextController,
// and the dialog tests open their dialog over a Fixture.
class TstKeyboardRut : public QObject
{
    Q_OBJECT
private slots:
    void rutIsValid_data();
    void rutIsValid();
    void rutFormat_data();
    void rutFormat();
    void rutCheckDigitTable();

    void capitalsAndSymbols();
    void caretEditing();
    void backspaceAndClearCallbacks();
    void layouts_data();
    void layouts();
    void keyLabelsDrawn_data();
    void keyLabelsDrawn();

    void dialogConfirmTrimsAndFormats_data();
    void dialogConfirmTrimsAndFormats();
    void dialogPasswordAndCancel();
    void dialogTapsThroughNotices();

private:
    // Defined further down, just before the dialog tests, the only ones that use it.
    struct Fixture;
};

void TstKeyboardRut::rutIsValid_data()
{
    QTest::addColumn<QString>("rut");
    QTest::addColumn<bool>("valid");
    // The check digit is modulo 11 with weights 2 to 7 repeating from the right. For 15687290 the
    // sum is 0+27+8+35+48+42+10+3 = 173, which leaves 8, and 11 - 8 = 3.
    QTest::newRow("dots and hyphen") << "15.687.290-3" << true;
    QTest::newRow("hint example") << "11111111-1" << true;
    QTest::newRow("wrong digit") << "15687290-4" << false;
    // The body 15687289 sums to 188, which leaves 1, and 11 - 1 = 10 is written as K.
    QTest::newRow("small k") << "15687289-k" << true;
    QTest::newRow("capital K") << "15687289-K" << true;
    // The body 15687283 sums to 176, a multiple of 11. The result 11 is written as 0.
    QTest::newRow("digit 0") << "15687283-0" << true;
    QTest::newRow("shortest, K") << "999.999-K" << true;
    QTest::newRow("6 characters") << "99999-9" << false;
    QTest::newRow("10 characters") << "123456789-0" << false;
    QTest::newRow("K inside body") << "1K687290-3" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("letters only") << "abc-def" << false;
    QTest::newRow("blanks around") << "  15687290-3  " << true;
}

void TstKeyboardRut::rutIsValid()
{
    QFETCH(QString, rut);
    QFETCH(bool, valid);
    QCOMPARE(RutValidator::isValid(rut), valid);
}

// The clean column keeps digits and K, in capitals; the dte column is the same text with a hyphen
// before its last character.
void TstKeyboardRut::rutFormat_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("clean");
    QTest::addColumn<QString>("dte");
    QTest::newRow("dots") << "15.687.290-3" << "156872903" << "15687290-3";
    QTest::newRow("idempotent") << "11111111-1" << "111111111" << "11111111-1";
    QTest::newRow("small k") << "15687289-k" << "15687289K" << "15687289-K";
    // A single character has no body to part from a check digit, so no hyphen is added.
    QTest::newRow("one char") << "7" << "7" << "7";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("only hyphen") << "-" << "" << "";
    QTest::newRow("no digits") << "abc.;" << "" << "";
}

void TstKeyboardRut::rutFormat()
{
    QFETCH(QString, input);
    QFETCH(QString, clean);
    QFETCH(QString, dte);
    QCOMPARE(RutValidator::clean(input), clean);
    QCOMPARE(RutValidator::formatDte(input), dte);
    // Formatting a formatted RUT must change nothing: "15687290-3" must not gain a second hyphen.
    QCOMPARE(RutValidator::formatDte(RutValidator::formatDte(input)), dte);
}

void TstKeyboardRut::rutCheckDigitTable()
{
    // Every body gets exactly one valid check character, and it is the computed one.
    const QString chars = QStringLiteral("0123456789K");
    // Bodies of six, seven and eight digits. 1000000 shows the weights starting over: its leading
    // 1 is the seventh digit from the right and weighs 2 again, so the check digit is 11 - 2 = 9.
    for (const QString &body : {QStringLiteral("999999"), QStringLiteral("1000000"), QStringLiteral("15687290"), QStringLiteral("76543210")}) {
        int valid = 0;
        for (const QChar c : chars)
            if (RutValidator::isValid(body + u'-' + c)) {
                ++valid;
                QCOMPARE(QString(c), RutValidator::checkDigit(body));
            }
        // The comparison in the loop runs only for accepted characters, so this count is what
        // catches a body for which none is accepted.
        QCOMPARE(valid, 1);
    }
}

void TstKeyboardRut::capitalsAndSymbols()
{
    // Declared before the keyboard, which gets its address: locals are destroyed in reverse order,
    // so the text outlives the keyboard.
    TextController c;
    int changes = 0;
    KioskKeyboard kb(&c, KioskKeyboardType::alphanumeric, [&] { ++changes; }, QColor(0x1E, 0x88, 0xE5));
    kb.resize(800, 300);
    QVERIFY(kb.capitals());
    press(&kb, QStringLiteral("key_H"));
    press(&kb, QStringLiteral("key_I")); // capitals stay on after a letter
    QCOMPARE(c.text(), QStringLiteral("HI"));
    shot(&kb, QStringLiteral("keyboard_alphanumeric"));
    press(&kb, QStringLiteral("key_caps"));
    QCoreApplication::processEvents();
    QVERIFY(!kb.capitals());
    press(&kb, QStringLiteral("key_ñ"));
    press(&kb, QStringLiteral("key_space"));
    press(&kb, QStringLiteral("key_mode"));
    QCoreApplication::processEvents();
    QVERIFY(kb.symbols());
    QCOMPARE(key(&kb, QStringLiteral("key_mode"))->text(), QStringLiteral("ABC"));
    // Capitals are off by now, so the letter key to look for is the small one. It may be gone or
    // merely hidden; either is accepted.
    QVERIFY(!kb.findChild<QPushButton *>(QStringLiteral("key_a")) || !kb.findChild<QPushButton *>(QStringLiteral("key_a"))->isVisible());
    press(&kb, QStringLiteral("key_@"));
    press(&kb, QStringLiteral("key_7"));
    shot(&kb, QStringLiteral("keyboard_symbols"));
    QCOMPARE(c.text(), QStringLiteral("HIñ @7"));
    // H, I, ñ, space, @ and 7 make six. The caps and mode keys change the face but not the text,
    // so they do not call back.
    QCOMPARE(changes, 6);
}

// Each step starts from the text and caret the one before left behind, so the steps cannot be
// reordered.
void TstKeyboardRut::caretEditing()
{
    TextController c(QStringLiteral("ACE"));
    KioskKeyboard kb(&c, KioskKeyboardType::alphanumeric, [] {}, Qt::blue);
    c.setCaret(1);
    press(&kb, QStringLiteral("key_B"));
    QCOMPARE(c.text(), QStringLiteral("ABCE"));
    // The caret ends up after the inserted letter: from 1 to 2.
    QCOMPARE(c.selectionStart(), 2);
    c.setCaret(3);
    press(&kb, QStringLiteral("key_D"));
    QCOMPARE(c.text(), QStringLiteral("ABCDE"));
    // Positions 1 to 4 of "ABCDE" hold "BCD"; X takes their place and the caret stands after it,
    // at 2.
    c.setSelection(4, 1); // a range, given backwards, is replaced
    press(&kb, QStringLiteral("key_X"));
    QCOMPARE(c.text(), QStringLiteral("AXE"));
    QCOMPARE(c.selectionStart(), 2);
    // Selects "XE" in "AXE". Backspace removes just the range, not the A in front of it as well.
    c.setSelection(1, 3);
    press(&kb, QStringLiteral("key_backspace"));
    QCOMPARE(c.text(), QStringLiteral("A"));
    QCOMPARE(c.selectionEnd(), 1);
    c.setSelection(-1, -1); // no selection: appended at the end
    press(&kb, QStringLiteral("key_Z"));
    QCOMPARE(c.text(), QStringLiteral("AZ"));
    // Between A and Z: backspace deletes the character before the caret, not the last one of the
    // text.
    c.setCaret(1);
    press(&kb, QStringLiteral("key_backspace"));
    QCOMPARE(c.text(), QStringLiteral("Z"));
    QCOMPARE(c.selectionStart(), 0);
}

void TstKeyboardRut::backspaceAndClearCallbacks()
{
    TextController c;
    int changes = 0;
    KioskKeyboard kb(&c, KioskKeyboardType::numeric, [&] { ++changes; }, Qt::blue);
    press(&kb, QStringLiteral("key_backspace")); // empty: no callback
    QCOMPARE(changes, 0);
    press(&kb, QStringLiteral("key_clear")); // clear always calls back
    QCOMPARE(changes, 1);
    type(&kb, QStringLiteral("12"));
    c.setCaret(0);
    press(&kb, QStringLiteral("key_backspace")); // at the start: nothing deleted, still a callback
    QCOMPARE(c.text(), QStringLiteral("12"));
    // One call from the first clear, two from the digits and one from the backspace at the start.
    QCOMPARE(changes, 4);
    press(&kb, QStringLiteral("key_clear")); // "C"
    QCOMPARE(c.text(), QString());
    // Clearing leaves no caret position, the state in which caretEditing() expects the next key to
    // be appended.
    QVERIFY(!c.hasValidSelection());
}

void TstKeyboardRut::layouts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("numeric") << int(KioskKeyboardType::numeric) << QStringList{"key_0", "key_9", "key_clear", "key_backspace"}
                             << QStringList{"key_K", "key_-", "key_A", "key_space"};
    QTest::newRow("rut") << int(KioskKeyboardType::rut) << QStringList{"key_0", "key_K", "key_-", "key_clear", "key_backspace"}
                         << QStringList{"key_k", "key_A", "key_space", "key_caps"};
    // This is the face a new keyboard shows. Digits are reached with key_mode, and until then
    // their keys must not exist at all.
    QTest::newRow("alphanumeric") << int(KioskKeyboardType::alphanumeric)
                                  << QStringList{"key_Q", "key_Ñ", "key_caps", "key_mode", "key_space", "key_clear", "key_backspace"}
                                  << QStringList{"key_0", "key_-"};
}

void TstKeyboardRut::layouts()
{
    QFETCH(int, type);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    TextController c;
    KioskKeyboard kb(&c, KioskKeyboardType(type), [] {}, QColor(0x1E, 0x29, 0x3B));
    kb.resize(420, 400);
    // The keyboard has not been shown yet. findChild also finds hidden children, so both loops
    // check which keys exist, not which are visible.
    for (const QString &n : present)
        QVERIFY2(kb.findChild<QPushButton *>(n), qPrintable(n));
    for (const QString &n : absent)
        QVERIFY2(!kb.findChild<QPushButton *>(n), qPrintable(n));
    if (KioskKeyboardType(type) == KioskKeyboardType::rut) {
        QCOMPARE(key(&kb, QStringLiteral("key_clear"))->text(), QStringLiteral("Borrar todo"));
        press(&kb, QStringLiteral("key_K"));
        QCOMPARE(c.text(), QStringLiteral("K"));
        press(&kb, QStringLiteral("key_clear"));
        QCOMPARE(c.text(), QString());
    }
    QCOMPARE(toString(KioskKeyboardType(type)).startsWith(QStringLiteral("KioskKeyboardType.")), true);
    // The row's name becomes part of the file name, so each layout gets its own picture.
    shot(&kb, QStringLiteral("keyboard_") + QString::fromLatin1(QTest::currentDataTag()));
}

void TstKeyboardRut::keyLabelsDrawn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("toggles"); // keys pressed first
    QTest::newRow("capitals") << int(KioskKeyboardType::alphanumeric) << QStringList();
    QTest::newRow("small letters") << int(KioskKeyboardType::alphanumeric) << QStringList{"key_caps"};
    QTest::newRow("symbols") << int(KioskKeyboardType::alphanumeric) << QStringList{"key_mode"};
    QTest::newRow("numeric") << int(KioskKeyboardType::numeric) << QStringList();
    QTest::newRow("rut") << int(KioskKeyboardType::rut) << QStringList();
}

void TstKeyboardRut::keyLabelsDrawn()
{
    QFETCH(int, type);
    QFETCH(QStringList, toggles);
    TextController c;
    KioskKeyboard kb(&c, KioskKeyboardType(type), [] {}, QColor(0x1E, 0x29, 0x3B));
    kb.resize(800, 400);
    for (const QString &t : toggles)
        press(&kb, t);
    // press() shows the keyboard as a side effect, but rows without toggles never call it, and the
    // visibility check below would then skip every key.
    if (!kb.isVisible()) {
        kb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&kb));
    }
    QCoreApplication::processEvents();
    // Keys whose label differs from their name, with the labels each may carry; the text of the
    // clear key depends on the layout.
    const QMap<QString, QStringList> words{{"key_mode", {"?123", "ABC"}},
                                           {"key_space", {" Espacio"}},
                                           {"key_clear", {"Limpiar", "C", "Borrar todo"}}};
    int keys = 0;
    for (QPushButton *b : kb.findChildren<QPushButton *>()) {
        // Hidden keys are left out of both the checks and the count.
        if (!b->isVisible())
            continue;
        ++keys;
        const QString name = b->objectName();
        // Compared as displayed, without the doubling of "&". For the other keys mid(4) cuts off
        // "key_", so key_Q must show "Q".
        const QString shown = shownText(b->text());
        if (name == QLatin1String("key_backspace") || name == QLatin1String("key_caps"))
            QVERIFY2(!b->icon().isNull() && shown.isEmpty(), qPrintable(name)); // an icon of its own
        else if (words.contains(name))
            QVERIFY2(words.value(name).contains(shown), qPrintable(name + ": " + shown));
        else
            QCOMPARE(shown, name.mid(4)); // a text key shows what it types
        // A label can be set correctly and still be painted in the face's colour or outside the
        // key; only the drawn pixels show that.
        QVERIFY2(inkPixels(&kb, b) > 15, qPrintable(name + " is drawn blank"));
    }
    // Numeric has ten digits, clear and backspace; rut adds K and the hyphen. The letter faces
    // have 27 letters with Ñ plus caps, mode, space, clear and backspace, 32 in all, and the
    // symbols face must match that number.
    QCOMPARE(keys, KioskKeyboardType(type) == KioskKeyboardType::alphanumeric ? 32
                   : KioskKeyboardType(type) == KioskKeyboardType::numeric ? 12 : 14);
}

struct TstKeyboardRut::Fixture
{
    QWidget window;
    Navigator *nav;
    Fixture()
    {
        window.resize(1280, 720);
        nav = new Navigator(&window);
        // The window has no layout, so the navigator is given its size by hand.
        nav->resize(window.size());
        // A blank screen, so that nav->top() has something to hand to a dialog or to hold a
        // button.
        nav->pushAndRemoveAll(new QWidget);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the window was never exposed");
    }
};

void TstKeyboardRut::dialogConfirmTrimsAndFormats_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("result");
    // The initial text and the typed blanks make "  Ana  ", which is trimmed at both ends.
    QTest::newRow("name trimmed") << int(KioskKeyboardType::alphanumeric) << "  Ana" << "  " << true << "Ana";
    QTest::newRow("spaces only") << int(KioskKeyboardType::alphanumeric) << "" << "   " << false << "";
    QTest::newRow("rut formatted") << int(KioskKeyboardType::rut) << "" << "156872903" << true << "15687290-3";
    // Confirm is enabled because "-" is not blank, yet formatting leaves nothing. The answer is
    // then an empty string, which differs from the missing value a cancel gives.
    QTest::newRow("rut only hyphen") << int(KioskKeyboardType::rut) << "" << "-" << true << "";
    QTest::newRow("initial value") << int(KioskKeyboardType::numeric) << "5087" << "" << true << "5087";
}

void TstKeyboardRut::dialogConfirmTrimsAndFormats()
{
    QFETCH(int, type);
    QFETCH(QString, initial);
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    QFETCH(QString, result);
    Fixture f;
    // The outer optional tells whether the dialog has finished, the inner one whether it was
    // confirmed or cancelled.
    std::optional<std::optional<QString>> answer;
    // The coroutine reads its captures from this lambda object after it resumes, so the lambda
    // needs a name and must live until the dialog has closed.
    auto run = [&]() -> QCoro::Task<> {
        answer = co_await KioskInputDialog::show(f.nav->top(), QStringLiteral("Ej: Juan"), QColor(0x1E, 0x88, 0xE5),
                                                 QStringLiteral("Subtítulo"), QStringLiteral("Título"), initial, false,
                                                 KioskKeyboardType(type));
    };
    // A QCoro task starts at once and runs to its first suspension, so the dialog is open when the
    // call returns.
    run();
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    // The local variable type hides the type() helper here, and blanks need key_space anyway.
    for (const QChar c : typed)
        press(d, c == u' ' ? QStringLiteral("key_space") : QStringLiteral("key_") + c);
    auto *confirm = key(d, QStringLiteral("inputConfirm"));
    QCOMPARE(confirm->isEnabled(), enabled);
    if (KioskKeyboardType(type) == KioskKeyboardType::rut)
        shot(&f.window, QStringLiteral("input_dialog_rut"));
    else if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("name trimmed"))
        shot(&f.window, QStringLiteral("input_dialog_alphanumeric"));
    // With confirm disabled, the dialog is ended through cancel, so that the coroutine finishes
    // before the locals it refers to are gone.
    if (!enabled) {
        press(d, QStringLiteral("inputCancel"));
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->has_value());
        return;
    }
    QVERIFY(Tap::tap(confirm));
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(answer->value(), result);
}

void TstKeyboardRut::dialogPasswordAndCancel()
{
    Fixture f;
    std::optional<std::optional<QString>> answer;
    auto run = [&]() -> QCoro::Task<> {
        // No parent screen is passed here, unlike in the test above; the dialog must still open in
        // the fixture's window.
        answer = co_await KioskInputDialog::show(nullptr, QStringLiteral("••••"), QColor(0x1E, 0x29, 0x3B),
                                                 QStringLiteral("Ingresa el PIN numérico para acceder a la configuración:"),
                                                 QStringLiteral("Menú de Administrador"), {}, true, KioskKeyboardType::numeric);
    };
    run();
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    QCOMPARE(d->displayText(), QString()); // no hint for a password
    QVERIFY(!key(d, QStringLiteral("inputConfirm"))->isEnabled());
    type(d, QStringLiteral("123"));
    // One bullet for each character typed; the digits themselves are not displayed.
    QCOMPARE(d->displayText(), QStringLiteral("•••"));
    shot(&f.window, QStringLiteral("input_dialog_pin"));
    press(d, QStringLiteral("inputClear"));
    QCOMPARE(d->displayText(), QString());
    type(d, QStringLiteral("9"));
    // A tap on the backdrop does not close it.
    ModalOverlay *overlay = ModalOverlay::openOverlays().last();
    // The offset counts from the overlay's centre. At 1280 by 720 the centre is (639, 359), so the
    // tap lands on (5, 5), in the corner and away from the dialog.
    QVERIFY(Tap::tap(overlay, -overlay->rect().center() + QPoint(5, 5)));
    QVERIFY(!answer.has_value());
    press(d, QStringLiteral("inputClose")); // cancel after editing still gives nothing
    QTRY_VERIFY(answer.has_value());
    QVERIFY(!answer->has_value());
}

void TstKeyboardRut::dialogTapsThroughNotices()
{
    Fixture f;
    auto *under = new QPushButton(QStringLiteral("Pagar"), f.nav->top());
    under->setObjectName(QStringLiteral("screenButton"));
    under->setGeometry(540, 640, 200, 50); // low on the screen, where notices show
    under->show();
    int screenTaps = 0;
    connect(under, &QPushButton::clicked, [&] { ++screenTaps; });
    // Shows that the button can be reached at all, so that the blocked check below is down to the
    // dialog. This is the first of the two taps counted at the end.
    QVERIFY(Tap::tap(under)); // before anything is open
    std::optional<std::optional<QString>> answer;
    auto run = [&]() -> QCoro::Task<> {
        answer = co_await KioskInputDialog::show(nullptr, QStringLiteral("Ej: Juan"), QColor(0x1E, 0x88, 0xE5),
                                                 QStringLiteral("Nombre para el pedido"), QStringLiteral("Tu nombre"));
    };
    run();
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    QString blocker;
    // This only asks whether a tap would arrive and clicks nothing, so the counter stays at 1.
    QVERIFY(!Tap::reaches(under, &blocker)); // the dialog is modal
    // A notice over the open dialog: its keys and buttons still answer, the
    // ones under the notice included.
    Notices::warning(QStringLiteral("Revisa tu nombre"), 150);
    auto *notice = f.nav->findChild<QLabel *>(QStringLiteral("notice"));
    QVERIFY(notice && notice->isVisible());
    type(d, QStringLiteral("ANA"));
    QCOMPARE(d->controller()->text(), QStringLiteral("ANA"));
    // The label is read after its 150 ms have passed, so a notice has to be hidden on timing out,
    // not deleted at once.
    QTRY_VERIFY(!notice->isVisible()); // timed out
    type(d, QStringLiteral("S"));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    QTRY_VERIFY(answer.has_value());
    // A cancelled dialog would compare as an empty string and fail here, where value() would
    // throw.
    QCOMPARE(answer->value_or(QString()), QStringLiteral("ANAS"));
    // Once the dialog has closed, the screen under it takes taps again.
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    QVERIFY(Tap::tap(under));
    // One tap before the dialog and one after it. Any tap on a key or the notice that fell through
    // to the button would make it more.
    QCOMPARE(screenTaps, 2);
}

// Makes a main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstKeyboardRut)
#include "tst_keyboard_rut.moc"
