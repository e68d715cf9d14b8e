#pragma once
// The ordering screen's two group-order controls: the invite button that
// starts a group order, and the header bar that shows the running one (the
// kiosk's tag with the group code, one chip per member, and the QR code
// guests scan). The screen shows the bar while a group order is active and
// the button otherwise, and places the bar 12 from each side.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

class HybridSessionService;
class QHBoxLayout;
class QLabel;
class QTimer;

// A member's colour as a small filled circle; it lets taps through.
class HybridMemberDot : public QWidget
{
public:
    HybridMemberDot(const QColor &colour, int diameter, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
};

class HybridInviteButton : public QAbstractButton
{
    Q_OBJECT
public:
    static inline const QString kText = QStringLiteral("Pedir en grupo");

    HybridInviteButton(bool busy, std::function<void()> onTap, QWidget *parent = nullptr);

    bool busy() const { return _busy; }
    // While busy a spinner replaces the QR icon and taps are ignored.
    void setBusy(bool busy);
    void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _busy = false;
    std::function<void()> _onTap;
    QTimer *_spin = nullptr;
    int _angle = 0;
};

class HybridSessionHeaderBar : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kExpandText = QStringLiteral("Ampliar");

    HybridSessionHeaderBar(HybridSessionService *service, std::function<void()> onTap, QWidget *parent = nullptr);

    // Redraws from the service (also on every change it notifies).
    void refresh();
    void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<HybridSessionService> _service;
    std::function<void()> _onTap;
    QLabel *_tag = nullptr;
    QWidget *_chips = nullptr;
    QHBoxLayout *_chipsLayout = nullptr;
    QLabel *_qr = nullptr;
    QWidget *_box = nullptr;
    QString _qrText; // the address the QR picture shows
    bool _pressed = false;
};

// A QR code of text, size pixels wide, without a quiet zone; a null image
// when the text cannot be encoded.
QImage hybridQrImage(const QString &text, int size);
