#pragma once
// Modal text entry over the on-screen keyboard. The dialog holds no editable
// platform field, so no system keyboard ever appears; the keyboard is its only
// input. It is awaited (no nested event loop) and not closed by a tap outside.
#include "kiosk_keyboard.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class ModalOverlay;

// The content of one showing. Tests find it through KioskInputDialog::current()
// and answer through its keys and buttons (object names "inputDisplay",
// "inputClear", "inputCancel", "inputConfirm", "inputClose").
class KioskInputDialogView : public QWidget
{
    Q_OBJECT
public:
    KioskInputDialogView(const QString &hint, QColor accentColor, const QString &subtitle, const QString &title,
                         const QString &initialValue, bool isPassword, KioskKeyboardType keyboardType);

    TextController *controller() const { return _controller; }
    KioskKeyboard *keyboard() const { return _keyboard; }
    KioskKeyboardType keyboardType() const { return _keyboardType; }
    // What the display shows now ("" for an empty password prompt).
    QString displayText() const;
    bool canConfirm() const;

    // The value "Confirmar" gives: the trimmed text, in DTE form for a RUT.
    QString confirmedValue() const;
    // Height the content wants without scrolling.
    int contentHeight(int width) const;

signals:
    void confirmed(const QString &value);
    void cancelled();

private:
    void _redraw();

    TextController *_controller;
    KioskKeyboard *_keyboard = nullptr;
    QString _hint;
    QColor _accent;
    bool _isPassword;
    KioskKeyboardType _keyboardType;
    QLabel *_display = nullptr;
    QPushButton *_clear = nullptr;
    QPushButton *_confirm = nullptr;
    QWidget *_body = nullptr;
};

class KioskInputDialog
{
public:
    KioskInputDialog() = delete;

    // The trimmed text on "Confirmar" (for a RUT in its DTE form), nullopt on
    // "Cancelar" or the close button. context is the screen it opens over
    // (used only to find the window; may be null).
    static QCoro::Task<std::optional<QString>> show(QWidget *context, QString hint, QColor accentColor, QString subtitle,
                                                    QString title, QString initialValue = {}, bool isPassword = false,
                                                    KioskKeyboardType keyboardType = KioskKeyboardType::alphanumeric);

    // The dialog showing now, or nullptr.
    static KioskInputDialogView *current();
};
