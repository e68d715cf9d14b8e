#pragma once
// The on-screen keyboard. The kiosk has no physical keyboard: every text is
// typed here. The keyboard edits a TextController owned by the dialog that
// shows it and calls onChanged after every key that may have changed it; it
// never checks or formats the text.
#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

enum class KioskKeyboardType { alphanumeric, numeric, rut };

// "KioskKeyboardType.alphanumeric", ...
QString toString(KioskKeyboardType type);

// A text with a selection. Both ends at -1 means no valid selection; equal
// ends are a caret.
class TextController : public QObject
{
    Q_OBJECT
public:
    explicit TextController(const QString &text = {}, QObject *parent = nullptr);

    QString text() const { return _text; }
    int selectionStart() const { return _start; }
    int selectionEnd() const { return _end; }
    bool hasValidSelection() const { return _start >= 0 && _end >= 0; }

    // Sets the text and puts the caret at its end.
    void setText(const QString &text);
    void setSelection(int start, int end);
    void setCaret(int position) { setSelection(position, position); }
    // Empties text and selection.
    void clear();

signals:
    void changed();

private:
    QString _text;
    int _start = -1;
    int _end = -1;
};

class QVBoxLayout;
class QPushButton;

class KioskKeyboard : public QWidget
{
    Q_OBJECT
public:
    KioskKeyboard(TextController *controller, KioskKeyboardType keyboardType, std::function<void()> onChanged,
                  QColor accentColor, QWidget *parent = nullptr);

    TextController *controller() const { return _controller; }
    KioskKeyboardType keyboardType() const { return _keyboardType; }
    bool capitals() const { return _capitals; }
    bool symbols() const { return _symbols; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuild();
    QPushButton *_key(const QString &label, const QString &name, std::function<void()> action);
    void _onKeyPress(const QString &text);
    void _onBackspace();
    void _onClear();
    void _changed();

    TextController *_controller;
    KioskKeyboardType _keyboardType;
    std::function<void()> _onChanged;
    QColor _accentColor;
    bool _capitals = true;
    bool _symbols = false;
    QVBoxLayout *_rows = nullptr;
};
