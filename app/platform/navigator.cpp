#include "navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QPointer<Navigator> g_navigator;
QList<QPointer<ModalOverlay>> g_overlays;
} // namespace

void CompletionWaiter::finishLater(QObject *context)
{
    if (_done)
        return;
    _done = true;
    if (_waiter)
        QMetaObject::invokeMethod(context, [this] { _resume(); }, Qt::QueuedConnection);
}

void CompletionWaiter::finishNow()
{
    _done = true;
    _resume();
}

void CompletionWaiter::_resume()
{
    if (auto waiter = std::exchange(_waiter, {}))
        waiter.resume();
}

Route::~Route()
{
    // A screen deleted without being removed (its navigator torn down):
    // whoever waits for it ends now, with no value.
    _done = true;
    _completion.finishNow();
}

void Route::complete(const QVariant &result)
{
    if (_done)
        return;
    _done = true;
    _result = result;
    _completion.finishLater(this); // before the signal: a listener may delete us
    emit finished(result);
}

Navigator::Navigator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    _stackHost = new QWidget(this);
    _layout = new QStackedLayout(_stackHost);
    _layout->setContentsMargins(0, 0, 0, 0);
    _overlay = new QWidget(this);
    _overlay->setObjectName(QStringLiteral("overlayLayer"));
    _overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    _overlay->setAttribute(Qt::WA_NoSystemBackground);
    _overlay->installEventFilter(this);
    g_navigator = this;
}

Navigator::~Navigator()
{
    if (g_navigator == this)
        g_navigator = nullptr;
}

Navigator *Navigator::instance() { return g_navigator.data(); }

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _stackHost->setGeometry(rect());
    _overlay->setGeometry(rect());
    for (QObject *child : _overlay->children())
        if (auto *w = qobject_cast<QWidget *>(child))
            if (qobject_cast<ModalOverlay *>(w))
                w->setGeometry(_overlay->rect());
    _overlay->raise();
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay layer only takes the mouse while something is on it.
    if (watched == _overlay && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)) {
        QTimer::singleShot(0, this, [this] {
            bool any = false;
            for (QObject *c : _overlay->children())
                if (auto *w = qobject_cast<QWidget *>(c); w && !w->isHidden())
                    any = true;
            _overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !any);
        });
    }
    return QWidget::eventFilter(watched, event);
}

static Route *routeOf(QWidget *screen) { return screen->findChild<Route *>(QStringLiteral("__route"), Qt::FindDirectChildrenOnly); }

QCoro::Task<QVariant> Navigator::push(QWidget *screen)
{
    auto *route = new Route(screen);
    route->setObjectName(QStringLiteral("__route"));
    QPointer<Route> guard(route);
    _stack.append(screen);
    _layout->addWidget(screen);
    _showTop();
    co_await route->completion(); // resumed by the route, also when it is deleted
    co_return guard ? guard->result() : QVariant();
}

void Navigator::pushReplacement(QWidget *screen)
{
    QWidget *old = top();
    push(screen);
    if (old)
        _remove(old, {});
    _showTop();
}

void Navigator::pushAndRemoveAll(QWidget *screen)
{
    const auto old = _stack;
    push(screen);
    for (const auto &w : old)
        if (w)
            _remove(w, {});
    _showTop();
}

bool Navigator::pop(const QVariant &result)
{
    if (depth() <= 1)
        return false;
    _remove(top(), result);
    _showTop();
    return true;
}

void Navigator::popUntil(const std::function<bool(QWidget *)> &predicate)
{
    while (depth() > 1 && !predicate(top()))
        _remove(top(), {});
    _showTop();
}

void Navigator::_remove(QWidget *screen, const QVariant &result)
{
    _stack.removeAll(screen);
    _layout->removeWidget(screen);
    screen->hide();
    if (Route *route = routeOf(screen))
        route->complete(result);
    screen->deleteLater();
}

void Navigator::_showTop()
{
    _stack.removeAll(nullptr);
    if (QWidget *t = top()) {
        _layout->setCurrentWidget(t);
        t->show();
        t->setFocus();
        emit topChanged(t);
    }
    _overlay->raise();
}

QWidget *Navigator::top() const { return _stack.isEmpty() ? nullptr : _stack.last().data(); }

int Navigator::depth() const { return int(_stack.size()); }

QList<QWidget *> Navigator::screens() const
{
    QList<QWidget *> out;
    for (const auto &w : _stack)
        if (w)
            out << w;
    return out;
}

QWidget *Navigator::screenOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        for (const auto &s : _stack)
            if (s == w)
                return s;
    return nullptr;
}

// ---------------------------------------------------------------- notices

namespace Notices {
namespace {
QPointer<QLabel> g_notice;
QPointer<QTimer> g_timer;
Kind g_kind = Kind::Info;
} // namespace

void show(const QString &text, Kind kind, int milliseconds)
{
    Navigator *nav = Navigator::instance();
    qDebug().noquote() << "[Notice]" << text;
    g_kind = kind;
    if (!nav)
        return;
    if (!g_notice) {
        g_notice = new QLabel(nav->overlayLayer());
        g_notice->setObjectName(QStringLiteral("notice"));
        g_notice->setWordWrap(true);
        g_notice->setAlignment(Qt::AlignCenter);
        g_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        g_timer = new QTimer(g_notice);
        g_timer->setSingleShot(true);
        QObject::connect(g_timer, &QTimer::timeout, g_notice, [] { g_notice->hide(); g_notice->clear(); });
    }
    const char *colour = kind == Kind::Success ? "#16A34A" : kind == Kind::Error ? "#DC2626" : kind == Kind::Warning ? "#EA580C" : "#334155";
    g_notice->setStyleSheet(QStringLiteral("QLabel#notice { background:%1; color:white; font-size:18px; padding:14px 20px; border-radius:10px; }").arg(QLatin1String(colour)));
    g_notice->setText(text);
    QWidget *layer = nav->overlayLayer();
    const int w = qMin(layer->width() - 40, 900);
    g_notice->setFixedWidth(qMax(w, 200));
    g_notice->adjustSize();
    g_notice->move((layer->width() - g_notice->width()) / 2, layer->height() - g_notice->height() - 24);
    g_notice->show();
    g_notice->raise();
    g_timer->start(milliseconds);
}

// A notice clears its text when its time is up, so the text alone tells.
QString currentText() { return g_notice ? g_notice->text() : QString(); }
Kind currentKind() { return g_kind; }
} // namespace Notices

// ---------------------------------------------------------------- overlays

ModalOverlay::ModalOverlay(QWidget *content, bool dismissible, QWidget *layer)
    : QWidget(layer ? layer : (Navigator::instance() ? Navigator::instance()->overlayLayer() : nullptr)), _content(content),
      _dismissible(dismissible)
{
    setObjectName(QStringLiteral("modalOverlay"));
    setAttribute(Qt::WA_StyledBackground);
    content->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(content);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
        parentWidget()->installEventFilter(this);
    }
    hide();
}

ModalOverlay::~ModalOverlay()
{
    _destroying = true;
    g_overlays.removeAll(this);
    if (!_done) {
        _done = true;
        emit finished(false, {});
    }
    // exec() resumes here and returns nullopt: the dialog was dismissed.
    _completion.finishNow();
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QList<ModalOverlay *> ModalOverlay::openOverlays()
{
    QList<ModalOverlay *> out;
    for (const auto &o : g_overlays)
        if (o && !o->isDone())
            out << o;
    return out;
}

QCoro::Task<std::optional<QVariant>> ModalOverlay::exec()
{
    QPointer<ModalOverlay> self(this);
    g_overlays.append(this);
    show();
    raise();
    _content->setFocus();
    co_await _completion; // resumed by the overlay, also from its destructor
    if (!self || _destroying)
        co_return std::nullopt;
    std::optional<QVariant> out;
    if (_accepted)
        out = _value;
    deleteLater();
    co_return out;
}

void ModalOverlay::done(const QVariant &value) { _finish(true, value); }

void ModalOverlay::dismiss() { _finish(false, {}); }

void ModalOverlay::_finish(bool accepted, const QVariant &value)
{
    if (_done)
        return;
    _done = true;
    _accepted = accepted;
    _value = value;
    g_overlays.removeAll(this);
    hide();
    _completion.finishLater(this); // before the signal: a listener may delete us
    emit finished(accepted, value);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    if (_dismissible && !_content->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
}

// ---------------------------------------------------------------- dialogs

namespace Dialogs {
namespace {
QWidget *card(const QString &title, const QString &message)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("dialogCard"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#dialogCard { background:white; border-radius:18px; } QLabel { color:#111827; }"));
    box->setMinimumWidth(420);
    box->setMaximumWidth(640);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(14);
    auto *t = new QLabel(title);
    t->setObjectName(QStringLiteral("dialogTitle"));
    t->setStyleSheet(QStringLiteral("font-size:22px; font-weight:700;"));
    t->setWordWrap(true);
    auto *m = new QLabel(message);
    m->setObjectName(QStringLiteral("dialogMessage"));
    m->setStyleSheet(QStringLiteral("font-size:17px;"));
    m->setWordWrap(true);
    layout->addWidget(t);
    layout->addWidget(m);
    return box;
}
} // namespace

QCoro::Task<bool> confirm(const QString &title, const QString &message, const QString &confirmText, const QString &cancelText)
{
    QWidget *box = card(title, message);
    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(cancelText);
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    auto *ok = new QPushButton(confirmText);
    ok->setObjectName(QStringLiteral("dialogConfirm"));
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(ok);
    static_cast<QVBoxLayout *>(box->layout())->addLayout(row);
    auto *overlay = new ModalOverlay(box);
    QObject::connect(ok, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->done(false); });
    const auto r = co_await overlay->exec();
    co_return r && r->toBool();
}

QCoro::Task<> message(const QString &title, const QString &text, const QString &buttonText)
{
    QWidget *box = card(title, text);
    auto *ok = new QPushButton(buttonText);
    ok->setObjectName(QStringLiteral("dialogConfirm"));
    box->layout()->addWidget(ok);
    auto *overlay = new ModalOverlay(box);
    QObject::connect(ok, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    co_await overlay->exec();
}
} // namespace Dialogs
