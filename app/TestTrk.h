#pragma once
// The device test screen for the card terminal and the kitchen printers.
// (Placeholder; the terminal work builds it.)
#include <QWidget>

class TestTrk : public QWidget
{
    Q_OBJECT
public:
    explicit TestTrk(QWidget *parent = nullptr);
};
