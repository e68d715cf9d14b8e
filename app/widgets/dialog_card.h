#pragma once
// The white rounded card of the kiosk's own prompts: a title, a message,
// whatever the prompt needs below them, and its buttons at the bottom right.
// The card goes into a ModalOverlay; the caller wires the buttons.
#include <QMargins>
#include <QString>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace DialogCard {

// Gives a widget the card's white rounded background and Poppins labels,
// addressed by its object name.
void styleBox(QWidget *box, const QString &objectName, int radius = 16);

struct Look
{
    int width = 480;
    int radius = 16;
    QMargins margins{24, 22, 24, 20};
    int spacing = 12;
    QString titleStyle = QStringLiteral("font-size:20px; font-weight:700; color:#0F172A;");
    QString messageStyle = QStringLiteral("font-size:14px; color:#475569;");
};

struct Card
{
    QWidget *box = nullptr;
    QVBoxLayout *column = nullptr; // holds the title and the message; add more below them
    QLabel *title = nullptr;
    QLabel *message = nullptr; // word-wrapped

    // Puts the buttons in a row at the bottom right, in the given order.
    QHBoxLayout *addButtons(std::initializer_list<QPushButton *> buttons) const;
};

Card build(const QString &objectName, const QString &title, const QString &message, const Look &look = {});

// The quiet button that backs out of a prompt, and the coloured one that confirms it.
QPushButton *textButton(const QString &text, const QString &objectName);
QPushButton *filledButton(const QString &text, const QString &objectName, const QString &background);

} // namespace DialogCard
