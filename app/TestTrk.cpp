#include "TestTrk.h"

#include <QLabel>
#include <QVBoxLayout>

TestTrk::TestTrk(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TestTrk"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Prueba de dispositivos")));
}
