#include "configs_page.h"

#include <QLabel>
#include <QVBoxLayout>

ConfigsPage::ConfigsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConfigsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Configuración del tótem")));
}
