#pragma once
// The maintenance screen for staff, behind the administrator PIN: what the
// kiosk is and where it is connected, the ordering screen's layout settings,
// the PIN, a catalogue reload, the setup and device test screens, logout,
// and what is open with a payment peer (each record can be marked settled
// once staff checked the peer).
#include "platform/json_utils.h"
#include "services/open_payments.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class Cart;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class AdminSettingsPage : public QWidget
{
    Q_OBJECT
public:
    // Layout defaults (the stored values replace them).
    static constexpr const char *kDefaultOrientation = "auto";
    static constexpr int kDefaultColumnsPortrait = 3;
    static constexpr int kDefaultColumnsLandscape = 5;
    static constexpr double kDefaultAspectPortrait = 0.70;
    static constexpr double kDefaultAspectLandscape = 0.78;
    static constexpr double kDefaultBannerHeightLandscape = 140;
    static constexpr double kDefaultCategoryWidthLandscape = 200;

    explicit AdminSettingsPage(std::shared_ptr<Cart> cart = {}, QWidget *parent = nullptr);

    // The running order's cart, handed on to the new ordering screen after a save.
    std::shared_ptr<Cart> cart() const { return _cart; }

    // Builds the ordering screen that a save returns to (cart, refresh flag).
    using HomePageFactory = std::function<QWidget *(std::shared_ptr<Cart>, bool)>;
    static void setHomePageFactory(HomePageFactory factory);

    // The screen's values, for tests.
    QString orientationMode() const { return _orientationMode; }
    int columnsPortrait() const { return _columnsPortrait; }
    int columnsLandscape() const { return _columnsLandscape; }
    double aspectPortrait() const { return _aspectPortrait; }
    double aspectLandscape() const { return _aspectLandscape; }
    double bannerHeightLandscape() const { return _bannerHeightLandscape; }
    double categoryWidthLandscape() const { return _categoryWidthLandscape; }
    QString adminPin() const { return _adminPin; }
    QString deviceId() const { return _deviceId; }
    QString branchLabel() const { return _branchLabel; }
    QString kioskName() const { return _kioskName; }
    bool isLoading() const { return _loading; }
    bool isSaving() const { return _saving; }

signals:
    void loaded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> _loadSettings();
    QCoro::Task<> _saveSettings();
    void _applyOrientation(const QString &mode);
    QCoro::Task<> _showChangePinDialog();
    QCoro::Task<> _forzarRecargaCatalogo();
    QCoro::Task<> _confirmLogout();
    // The open records with a peer, each with its "Marcar resuelto".
    void _renderOpenPayments();
    QCoro::Task<> _confirmSettled(OpenPayments::Entry entry);

    QWidget *_buildCard(const QString &title, QWidget *body);
    QWidget *_buildChoiceCard(const QString &title, const QString &subtitle, const QString &mode);
    QWidget *_buildInfoItem(const QString &label, QLabel **value);
    QWidget *_chipRow(const QString &label, const QList<QPair<QString, double>> &chips, const QString &group,
                      std::function<void(double)> set);
    void _build();
    void _refresh();
    void _setLoading(bool loading);
    void _setSaving(bool saving);

    std::shared_ptr<Cart> _cart;
    bool _loading = true;
    bool _saving = false;
    QString _orientationMode = QString::fromLatin1(kDefaultOrientation);
    int _columnsPortrait = kDefaultColumnsPortrait;
    int _columnsLandscape = kDefaultColumnsLandscape;
    double _aspectPortrait = kDefaultAspectPortrait;
    double _aspectLandscape = kDefaultAspectLandscape;
    double _bannerHeightLandscape = kDefaultBannerHeightLandscape;
    double _categoryWidthLandscape = kDefaultCategoryWidthLandscape;
    QString _adminPin;
    QString _deviceId;
    QString _branchLabel = QStringLiteral("No configurada");
    QString _kioskName;

    QStackedWidget *_body = nullptr;
    QLabel *_uuidValue = nullptr;
    QLabel *_branchValue = nullptr;
    QLabel *_resolutionValue = nullptr;
    QLabel *_orientationValue = nullptr;
    QLabel *_urlValue = nullptr;
    QPushButton *_saveTop = nullptr;
    QPushButton *_saveBottom = nullptr;
    QWidget *_openCard = nullptr;
    QVBoxLayout *_openList = nullptr;
    // Chips and choice cards by group, with the value each stands for.
    QList<std::tuple<QString, double, QPushButton *>> _chips;
    QList<QPair<QString, QWidget *>> _choiceCards;
};
