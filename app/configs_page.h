#pragma once
// The setup screen. (Placeholder; the setup work builds it.)
#include <QWidget>

class ConfigsPage : public QWidget
{
    Q_OBJECT
public:
    explicit ConfigsPage(QWidget *parent = nullptr);
};
