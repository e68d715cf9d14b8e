#pragma once
// The customer-facing texts in Spanish, English and Portuguese, and the
// product and category names in the current language.
//
// One instance for the process; the language starts as "es" and is never
// stored or reset between orders. Screens that follow a change of language
// connect to changed().
//
// Inside a QObject class, call KioskLocalization::instance().tr("key"): a
// bare tr("key") there is Qt's own translation function.
#include "platform/json_utils.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// The notifier half. It is a separate base so that KioskLocalization's own
// tr() hides QObject's static translation function of the same name: a call
// tr("total") must reach the kiosk's table, not Qt's.
class KioskLocalizationNotifier : public QObject
{
    Q_OBJECT
signals:
    void changed();

protected:
    using QObject::QObject;
};

class KioskLocalization : public KioskLocalizationNotifier
{
public:
    // Named placeholder values, applied in this order.
    using Args = QList<QPair<QString, QString>>;

    static KioskLocalization &instance();

    // "es", "en" or "pt".
    QString currentLanguage() const { return _currentLanguage; }
    // Changes the language and notifies; other codes and the current one do nothing.
    void setLanguage(const QString &code);

    // The key's text in the current language, else Spanish, else the key
    // itself; each "{name}" of args is replaced by its value.
    QString tr(const QString &key, const Args &args = {}) const;
    // The same lookup for a given language (tests, tickets).
    static QString text(const QString &language, const QString &key, const Args &args = {});

    // Whether the configuration switches the language buttons on
    // ("kiosk_multi_idioma_activo" true, 1, "1" or "true").
    static bool isMultiLanguageActive(const Json &config);

    // Names and descriptions in the current language, falling back to the
    // Spanish fields; "" for nothing or a value that is not an object.
    QString getLocalizedProductName(const Json &product) const;
    QString getLocalizedProductDescription(const Json &product) const;
    QString getLocalizedCategoryName(const Json &category) const;
    QString getLocalizedCategoryDescription(const Json &category) const;

    // Every key of the table, in table order.
    static QStringList keys();
    static QStringList languages() { return {QStringLiteral("es"), QStringLiteral("en"), QStringLiteral("pt")}; }
    // The raw table text (no fall-back); "" when the language has none.
    static QString rawText(const QString &language, const QString &key);

    struct Row
    {
        const char *key;
        const char *es;
        const char *en;
        const char *pt;
    };

private:
    KioskLocalization() = default;
    QString _localized(const Json &map, const char *enKey1, const char *enKey2, const char *ptKey1, const char *ptKey2,
                       std::initializer_list<const char *> baseKeys) const;

    QString _currentLanguage = QStringLiteral("es");

    static const Row kRows[];
    static const int kRowCount;
};
