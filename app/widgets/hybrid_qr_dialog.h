#pragma once
// The group order's dialog: the kiosk's tag with the group code, the QR code
// guests scan, the members with a way to remove a guest, and "Seguir
// pidiendo". It shows the service live (redrawn on every change, a member's row kept while it is unchanged) and keeps
// no state of its own; closing it changes nothing in the group order.
#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

class HybridSessionService;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class HybridQrDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;
    static constexpr int kQrSize = 190;
    static constexpr int kMembersMaxHeight = 160;

    explicit HybridQrDialog(HybridSessionService *service, QWidget *parent = nullptr);

    // Redraws from the service.
    void rebuild();
    QPushButton *continueButton() const { return _continue; }

signals:
    void closeRequested();

private:
    QPointer<HybridSessionService> _service;
    QLabel *_tag = nullptr;
    QWidget *_qrField = nullptr;
    QLabel *_qr = nullptr;
    QLabel *_membersTitle = nullptr;
    QScrollArea *_membersScroll = nullptr;
    QWidget *_members = nullptr;
    QVBoxLayout *_membersLayout = nullptr;
    QPushButton *_continue = nullptr;
    // The address the QR picture shows: it is encoded once per address.
    QString _qrText;
};

// Opens the dialog over context's window and completes when it closes (by
// "Seguir pidiendo", a tap outside it, or context going away).
QCoro::Task<> showHybridQrModal(QWidget *context);
