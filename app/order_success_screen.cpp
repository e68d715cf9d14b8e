#include "order_success_screen.h"

#include <QLabel>
#include <QVBoxLayout>

// Stand-in until the screen is built: shows the pickup number.
OrderSuccessScreen::OrderSuccessScreen(OrderSuccessArgs args, QWidget *parent) : QWidget(parent), _args(std::move(args))
{
    setObjectName(QStringLiteral("OrderSuccessScreen"));
    auto *col = new QVBoxLayout(this);
    col->addWidget(new QLabel(QStringLiteral("#") + _args.orderNumber), 0, Qt::AlignCenter);
}
