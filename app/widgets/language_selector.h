#pragma once
// The three language buttons ("🇨🇱 ES", "🇺🇸 EN", "🇧🇷 PT") placed on the
// welcome and ordering screens. Shows nothing unless the kiosk configuration
// switches multiple languages on; follows every change of language.
#include "platform/json_utils.h"

#include <QWidget>

class QPushButton;

class KioskLanguageSelector : public QWidget
{
    Q_OBJECT
public:
    explicit KioskLanguageSelector(const Json &config, QWidget *parent = nullptr);

    const Json &config() const { return _config; }
    void setConfig(const Json &config);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    QPushButton *_buildLangBtn(const QString &code, const QString &label, bool selected);
    void _restyle();

    Json _config;
    QList<QPushButton *> _buttons;
};
