#include "dialog_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace DialogCard {

void styleBox(QWidget *box, const QString &objectName, int radius)
{
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#%1 { background:white; border-radius:%2px; } QLabel { font-family:Poppins; }")
                           .arg(objectName)
                           .arg(radius));
}

Card build(const QString &objectName, const QString &title, const QString &message, const Look &look)
{
    Card c;
    c.box = new QWidget;
    styleBox(c.box, objectName, look.radius);
    c.box->setFixedWidth(look.width);
    c.column = new QVBoxLayout(c.box);
    c.column->setContentsMargins(look.margins);
    c.column->setSpacing(look.spacing);
    c.title = new QLabel(title);
    c.title->setStyleSheet(look.titleStyle);
    c.message = new QLabel(message);
    c.message->setWordWrap(true);
    c.message->setStyleSheet(look.messageStyle);
    c.column->addWidget(c.title);
    c.column->addWidget(c.message);
    return c;
}

QHBoxLayout *Card::addButtons(std::initializer_list<QPushButton *> buttons) const
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton *b : buttons)
        row->addWidget(b);
    column->addLayout(row);
    return row;
}

QPushButton *textButton(const QString &text, const QString &objectName)
{
    auto *b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setStyleSheet(QStringLiteral("QPushButton { border:none; color:#475569; font-size:15px; padding:10px 14px; }"));
    return b;
}

QPushButton *filledButton(const QString &text, const QString &objectName, const QString &background)
{
    auto *b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:white; border:none; border-radius:10px; font-size:15px;"
                                    " padding:10px 16px; }")
                         .arg(background));
    return b;
}

} // namespace DialogCard
