#include "home_page.h"

#include "widgets/hybrid_session_widgets.h"

#include "admin_settings_page.h"
#include "app_config.h"
#include "cart.h"
#include "cart_screen.h"
#include "configs_page.h"
#include "inactivity_timer_provider.h"
#include "platform/hex_color.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "platform/shrink_label.h"
#include "platform/system_chrome.h"
#include "platform/usb_layer.h"
#include "product_detail_screen.h"
#include "services/hybrid_session_service.h"
#include "widgets/hybrid_session_widgets.h"
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "services/pos_service.h"
#include "utils/auth_guard.h"
#include "utils/line_key.h"
#include "welcome_page.h"
#include "widgets/dialog_card.h"
#include "widgets/kiosk_theme.h"
#include "widgets/language_selector.h"
#include "widgets/product_card.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

namespace {

HomePage::Clock g_clock;
std::function<void(const std::optional<QString> &)> g_precache;
HomePage::Timings g_timings;

const QString kVersionText = QStringLiteral("Version 1.0.15");
const QString kEmptyCategory = QStringLiteral("No hay productos disponibles en esta categoría");

// The weekday names of a schedule, Monday first.
const char *const kWeekdays[] = {"Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado", "Domingo"};

// A whole number read from a value's text form ("12", 12 -> 12; "12.0", 12.5, "x" -> nullopt).
std::optional<long long> wholeFromText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    bool ok = false;
    const long long v = JsonUtil::textForm(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

// A real read from a value's text form.
std::optional<double> realFromText(const Json &value)
{
    if (value.is_null() || value.is_boolean())
        return std::nullopt;
    return JsonUtil::readNumber(value);
}

bool nonEmptyListOrMap(const Json &v) { return (v.is_array() || v.is_object()) && !v.empty(); }

// The products of a category: its map's values or its list's elements.
template <typename F>
void forEachProduct(const Json &category, F &&f)
{
    const Json &productos = JsonUtil::member(category, "productos");
    if (productos.is_object() || productos.is_array())
        for (const Json &p : productos)
            if (!f(p))
                return;
}

QString categoryName(const Json &category)
{
    const Json &n = JsonUtil::member(category, "categoria_nombre");
    return n.is_string() ? JsonUtil::toQ(n.get<std::string>()) : QString();
}

QFont staatliches(int px, bool bold = false)
{
    QFont f(QStringLiteral("Staatliches"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QFont poppins(int px, int weight = QFont::Normal)
{
    QFont f(QStringLiteral("Poppins"));
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}


// A label's font and colour, without a style sheet: style sheets cost a
// polish of every widget under them, and the ordering screen redraws often.
void setLabelLook(QLabel *label, const QFont &font, const QColor &color)
{
    if (label->font() != font)
        label->setFont(font);
    QPalette pal = label->palette();
    if (pal.color(QPalette::WindowText) != color) {
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
    }
}

// A button that paints nothing: the part of a painted widget that takes a tap.
class HitArea : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override {}
};

// The red item counter over a corner of the header's cart button.
class CounterBadge : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(Theme::kNoticeRed));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The header's cart button: a white bag on the emphasis colour, grey while the cart is empty.
class HeaderCartButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;
    QColor fill = Theme::color(Theme::kNoticeOrange);

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? fill : QColor(0xBD, 0xBD, 0xBD));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        CardIcons::paint(p, CardIcons::Icon::Bag, QRectF(rect()).adjusted(5, 11, -5, -11), Qt::white);
    }
};

// A drawn icon as a widget.
class IconWidget : public QWidget
{
public:
    IconWidget(CardIcons::Icon icon, QColor color, int size, QWidget *parent = nullptr)
        : QWidget(parent), _icon(icon), _color(color)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(const QColor &c)
    {
        if (c != _color) {
            _color = c;
            update();
        }
    }
    void setIcon(CardIcons::Icon icon)
    {
        if (icon != _icon) {
            _icon = icon;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        CardIcons::paint(p, _icon, QRectF(rect()), _color);
    }

private:
    CardIcons::Icon _icon;
    QColor _color;
};

// Tells taps from long presses on a widget.
class PressWatcher : public QObject
{
public:
    PressWatcher(QWidget *target, std::function<void()> onTap, std::function<void()> onLongPress)
        : QObject(target), _onTap(std::move(onTap)), _onLong(std::move(onLongPress))
    {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _fired = true;
            if (_onLong)
                _onLong();
        });
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto *m = static_cast<QMouseEvent *>(event);
            if (m->button() != Qt::LeftButton)
                return false;
            _pressPos = m->position().toPoint();
            _fired = false;
            _pressed = true;
            _timer.start(int(HomePage::timings().longPress.count()));
            return true;
        }
        case QEvent::MouseMove: {
            auto *m = static_cast<QMouseEvent *>(event);
            if (_pressed && (m->position().toPoint() - _pressPos).manhattanLength() > 18) {
                _pressed = false;
                _timer.stop();
            }
            return _pressed;
        }
        case QEvent::MouseButtonRelease: {
            if (!_pressed)
                return false;
            _pressed = false;
            const bool wasLong = _fired;
            _timer.stop();
            if (!wasLong && _onTap)
                _onTap();
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::function<void()> _onTap;
    std::function<void()> _onLong;
    QTimer _timer;
    QPoint _pressPos;
    bool _pressed = false;
    bool _fired = false;
};

// A rounded button painted in code: a fill, an optional rim, an icon and text.
class PillButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    QColor fill = QColor(0, 0, 0, 166);
    QColor rim = QColor(255, 255, 255, 90);
    double rimWidth = 1;
    QColor ink = Qt::white;
    std::optional<CardIcons::Icon> icon;
    int iconSize = 18;
    double radius = -1; // fully rounded
    QFont textFont = poppins(13, QFont::Bold);
    QMargins padding{14, 8, 16, 8};

    QSize sizeHint() const override
    {
        const QFontMetrics fm(textFont);
        const int w = padding.left() + (icon ? iconSize + 6 : 0) + fm.horizontalAdvance(text()) + padding.right();
        const int h = padding.top() + qMax(fm.height(), icon ? iconSize : 0) + padding.bottom();
        return {w, h};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(rimWidth / 2, rimWidth / 2, -rimWidth / 2, -rimWidth / 2);
        const double rr = radius < 0 ? r.height() / 2 : radius;
        p.setPen(rimWidth > 0 && rim.alpha() > 0 ? QPen(rim, rimWidth) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, rr, rr);
        int x = padding.left();
        if (icon) {
            CardIcons::paint(p, *icon, QRectF(x, (height() - iconSize) / 2.0, iconSize, iconSize), ink);
            x += iconSize + 6;
        }
        p.setPen(ink);
        p.setFont(textFont);
        p.drawText(QRect(x, 0, width() - x - padding.right() + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// A rounded coloured notice with an optional icon, painted over the screen.
class FloatingNotice : public QLabel
{
public:
    using QLabel::QLabel;
    QColor background = Theme::color(Theme::kGreen600);
    int icon = -1;
    bool boldFirstLine = false;

    QSize sizeHint() const override
    {
        const QStringList lines = text().split(QLatin1Char('\n'));
        const QFontMetrics fm(poppins(15, QFont::DemiBold));
        int w = 0;
        for (const QString &l : lines)
            w = qMax(w, fm.horizontalAdvance(l));
        const int iconW = icon >= 0 ? 28 : 0;
        return {w + 36 + iconW, int(lines.size()) * fm.height() + 24};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), 10, 10);
        p.setBrush(background);
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), 10, 10);
        int x = 18;
        if (icon >= 0) {
            CardIcons::paint(p, CardIcons::Icon(icon), QRectF(x, (height() - 2 - 20) / 2.0, 20, 20), Qt::white);
            x += 28;
        }
        const QStringList lines = text().split(QLatin1Char('\n'));
        const QFont regular = poppins(15, QFont::DemiBold);
        const QFontMetrics fm(regular);
        int y = (height() - 2 - int(lines.size()) * fm.height()) / 2;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QFont f = regular;
            if (i == 0 && boldFirstLine)
                f.setWeight(QFont::Bold);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRect(x, y, width() - x - 18, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(lines[i], Qt::ElideRight, width() - x - 18));
            y += fm.height();
        }
    }
};
} // namespace

// ---------------------------------------------------------------- category column

class CategoryListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces the tiles; false when they are the same as before.
    bool setCategories(const std::vector<const Json *> &categories)
    {
        QStringList names;
        QStringList labels;
        for (const Json *cp : categories) {
            const Json &c = *cp;
            names << categoryName(c);
            QString label = KioskLocalization::instance().getLocalizedCategoryName(c);
            if (label.isEmpty())
                label = categoryName(c);
            labels << (label.isEmpty() ? QStringLiteral("Unknown") : label);
        }
        if (names == _names && labels == _labels)
            return false;
        beginResetModel();
        _names = names;
        _labels = labels;
        endResetModel();
        return true;
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_names.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _names.size())
            return {};
        if (role == Qt::DisplayRole)
            return _labels[index.row()];
        if (role == Qt::UserRole)
            return _names[index.row()];
        return {};
    }

private:
    QStringList _names;
    QStringList _labels;
};

class CategoryTileDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int padding = 30;
    bool highContrast = false;
    QString selected;
    bool hasSelection = false;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int w = option.rect.width() > 0 ? option.rect.width() : 200;
        const ShrinkText::Fit &fit = _fit(index.data().toString(), w);
        return {w, padding * 2 + fit.height()};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QPainter &p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (hasSelection && index.data(Qt::UserRole).toString() == selected) {
            QColor tint = highContrast ? Theme::color(Theme::kOrderTileSelectedContrast) : Theme::color(Theme::kOrderTileSelected);
            if (!highContrast)
                tint.setAlphaF(0.2);
            p.fillRect(r, tint);
        }
        const ShrinkText::Fit &fit = _fit(index.data().toString(), r.width());
        p.setPen(highContrast ? QColor(Qt::black) : QColor(0x21, 0x21, 0x21));
        ShrinkText::draw(p, _textRect(r), fit, Qt::AlignCenter);
        const int chevron = 18;
        CardIcons::paint(p, CardIcons::Icon::Chevron, QRectF(r.right() - chevron - 6, r.center().y() - chevron / 2.0, chevron, chevron),
                         highContrast ? QColor(Qt::black) : QColor(0x75, 0x75, 0x75));
        const double line = highContrast ? 2 : 1;
        p.fillRect(QRectF(r.x(), r.bottom() + 1 - line, r.width(), line), highContrast ? QColor(Qt::black) : QColor(0xBD, 0xBD, 0xBD));
        p.restore();
    }
    void clearCache() { _texts.clear(); }

private:
    static QRect _textRect(const QRect &r) { return r.adjusted(10, 0, -28, 0); }
    const ShrinkText::Fit &_fit(const QString &text, int width) const
    {
        return _texts.get(text, staatliches(22, highContrast), QSize(_textRect(QRect(0, 0, width, 10)).width(), 0), 22, 12, 3);
    }
    mutable ShrinkText::Cache _texts;
};

// ---------------------------------------------------------------- flash-offer strip

class OfferListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    void setOffers(const Json &offers)
    {
        beginResetModel();
        _offers = offers;
        endResetModel();
    }
    const Json &offer(int row) const { return _offers[size_t(row)]; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_offers.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return JsonUtil::stringOr(offer(index.row()), "producto_nombre");
    }
    const Json &all() const { return _offers; }

private:
    Json _offers = Json::array();
};

class OfferCardDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QColor accent = Theme::color(Theme::kOrderOffer);
    bool highContrast = false;

    static constexpr int kWidth = 225;
    static constexpr int kHeight = 112;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {kWidth, kHeight}; }

    // The label of an offer: the first present of its three label fields.
    static QString label(const Json &offer)
    {
        for (const char *key : {"etiqueta", "nombre_oferta", "descuento_texto"})
            if (!JsonUtil::member(offer, key).is_null())
                return JsonUtil::textForm(offer[key]);
        return {};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *model = static_cast<const OfferListModel *>(index.model());
        const Json &product = model->offer(index.row());
        const Json &offer = product["rescate_flash"];
        QPainter &p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(option.rect).adjusted(3, 3, -3, -5);
        // light shadow, then the white card with the accent rim
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 18));
        p.drawRoundedRect(card.translated(0, 2), 10, 10);
        QColor rim = accent;
        rim.setAlphaF(0.35);
        p.setPen(QPen(rim, 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 10, 10);

        // picture
        const QRect pic(int(card.x()) + 8, int(card.center().y()) - 46, 66, 92);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(pic), 8, 8);
        ImageRequest req;
        const Json &img = JsonUtil::member(product, "producto_imagen");
        if (img.is_string() && !JsonUtil::toQ(img.get<std::string>()).trimmed().isEmpty())
            req.url = AppConfig::getProductImageUrl(JsonUtil::toQ(img.get<std::string>()));
        req.decode = QSize(0, int(std::lround(92 * option.widget->devicePixelRatioF())));
        req.diskMaxWidth = 600;
        const QPixmap pm = req.url.isEmpty() ? QPixmap() : NetworkImageCache::instance().get(req);
        if (!pm.isNull()) {
            p.save();
            p.setClipPath(clip);
            paintFitted(p, pic, pm, NetworkImage::Fit::Cover);
            p.restore();
        } else {
            p.fillPath(clip, Theme::color(Theme::kOrderOfferPlaceholder));
            CardIcons::paint(p, CardIcons::Icon::FastFood, QRectF(pic.center().x() - 14, pic.center().y() - 14, 28, 28),
                             QColor(0x9E, 0x9E, 0x9E));
        }

        // texts
        const double x = pic.right() + 10;
        const double w = card.right() - 8 - x;
        double y = card.y() + 8;
        const QString chip = label(offer);
        if (!chip.isEmpty()) {
            const QFont f = poppins(10, QFont::Bold);
            const QFontMetrics fm(f);
            const QString text = fm.elidedText(chip, Qt::ElideRight, int(w) - 12);
            const QRectF r(x, y, qMin(w, fm.horizontalAdvance(text) + 12.0), fm.height() + 4);
            p.setPen(Qt::NoPen);
            p.setBrush(highContrast ? QColor(Qt::black) : accent);
            p.drawRoundedRect(r, 6, 6);
            p.setPen(Qt::white);
            p.setFont(f);
            p.drawText(r, Qt::AlignCenter, text);
            y = r.bottom() + 4;
        }
        QString name = KioskLocalization::instance().getLocalizedProductName(product);
        if (name.isEmpty())
            name = JsonUtil::stringOr(product, "producto_nombre");
        const QFont nf = poppins(13, QFont::Bold);
        const QFontMetrics nfm(nf);
        p.setFont(nf);
        p.setPen(QColor(0x21, 0x21, 0x21));
        const ShrinkText::Fit fit = ShrinkText::fit(name, nf, QSize(int(w), nfm.lineSpacing() * 2), 13, 13, 2);
        ShrinkText::draw(p, QRect(int(x), int(y), int(w), fit.height()), fit, Qt::AlignLeft | Qt::AlignTop);
        y += fit.height() + 2;

        const double list = realFromText(JsonUtil::member(product, "producto_precio")).value_or(0);
        const Json &finalPrice = JsonUtil::member(offer, "precio_final");
        const double price = finalPrice.is_number() ? finalPrice.get<double>() : list;
        QFont struck = poppins(11);
        struck.setStrikeOut(true);
        p.setFont(struck);
        p.setPen(QColor(0x9E, 0x9E, 0x9E));
        const QString listText = HomePage::formatPrice(Json(list));
        const QFontMetrics sfm(struck);
        const double priceY = qMax(y, card.bottom() - 8 - 22.0);
        p.drawText(QRectF(x, priceY, w, 22), Qt::AlignLeft | Qt::AlignVCenter, listText);
        const QFont pf = poppins(15, QFont::Bold);
        p.setFont(pf);
        p.setPen(highContrast ? QColor(Qt::black) : accent);
        p.drawText(QRectF(x + sfm.horizontalAdvance(listText) + 6, priceY, w, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   HomePage::formatPrice(Json(price)));
        p.restore();
    }
};

// ---------------------------------------------------------------- sticky cart bar

class StickyCartBar : public QWidget
{
public:
    explicit StickyCartBar(HomePage *page) : QWidget(page), _page(page)
    {
        setObjectName(QStringLiteral("stickyCartBar"));
        _chip = new HitArea(this);
        _chip->setObjectName(QStringLiteral("servirLlevarChip"));
        _button = new HitArea(this);
        _button->setObjectName(QStringLiteral("verPedidoButton"));
    }

    struct Look
    {
        bool landscape = false;
        bool highContrast = false;
        QColor emphasis;
        int quantity = 0;
        QString total;
        QString activity; // "" for none
        bool takeAway = false;
        QString totalLabel, modeName, modeHint, buttonText;
    };

    QAbstractButton *chip() const { return _chip; }
    QAbstractButton *button() const { return _button; }
    const Look &look() const { return _look; }

    void setLook(const Look &look)
    {
        _look = look;
        _layout();
        update();
    }

    int preferredHeight() const
    {
        const int v = _look.landscape ? 10 : 12;
        const int buttonV = _look.landscape ? 14 : 16;
        const int textH = 16 + 28 + (_look.activity.isEmpty() ? 0 : 16);
        return v * 2 + qMax(textH, qMax(48, buttonV * 2 + 24));
    }

protected:
    void resizeEvent(QResizeEvent *) override { _layout(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Look &l = _look;
        const bool hc = l.highContrast;
        // white with rounded top corners and a shadow cast upwards
        for (int i = 0; i < 6; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 6));
            p.drawRoundedRect(QRectF(0, 6 - i, width(), height() + 20), 20, 20);
        }
        QPainterPath body;
        body.addRoundedRect(QRectF(0, 6, width(), height() + 20), 20, 20);
        p.fillPath(body, Qt::white);
        if (hc)
            p.fillRect(QRectF(14, 6, width() - 28, 3), Qt::black);

        // the bag with its counter
        const QRectF bag = _bagRect();
        QColor bagFill = l.emphasis;
        bagFill.setAlphaF(0.12);
        p.setPen(hc ? QPen(Theme::color(Theme::kOrderContrastYellow), 1.5) : Qt::NoPen);
        p.setBrush(hc ? QColor(Qt::black) : bagFill);
        p.drawRoundedRect(bag, 12, 12);
        CardIcons::paint(p, CardIcons::Icon::Bag, QRectF(bag.center().x() - 14, bag.center().y() - 14, 28, 28),
                         hc ? Theme::color(Theme::kOrderContrastYellow) : l.emphasis);
        const QString count = QString::number(l.quantity);
        const QFont cf = poppins(12, QFont::Bold);
        const int cw = qMax(22, QFontMetrics(cf).horizontalAdvance(count) + 10);
        const QRectF counter(bag.right() - cw + 6, bag.top() - 6, cw, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(hc ? Theme::color(Theme::kOrderContrastYellow) : Theme::color(Theme::kNoticeRed));
        p.drawRoundedRect(counter, 11, 11);
        p.setPen(hc ? QColor(Qt::black) : QColor(Qt::white));
        p.setFont(cf);
        p.drawText(counter, Qt::AlignCenter, count);

        // "Total", the amount and the group-order activity
        const QRect text = _textRect();
        int y = text.y() + (text.height() - (16 + 30 + (l.activity.isEmpty() ? 0 : 16))) / 2;
        p.setFont(poppins(12, hc ? QFont::Bold : QFont::Medium));
        p.setPen(hc ? QColor(Qt::black) : Theme::color(Theme::kOrderBarTotalLabel));
        p.drawText(QRect(text.x(), y, text.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, l.totalLabel);
        y += 16;
        p.setFont(poppins(22, QFont::Bold));
        p.setPen(hc ? QColor(Qt::black) : Theme::color(Theme::kSlate900));
        p.drawText(QRect(text.x(), y, text.width(), 30), Qt::AlignLeft | Qt::AlignVCenter, l.total);
        y += 30;
        if (!l.activity.isEmpty()) {
            const QFont af = poppins(11, QFont::DemiBold);
            p.setFont(af);
            p.setPen(Theme::color(Theme::kOrderBarActivity));
            p.drawText(QRect(text.x(), y, text.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(af).elidedText(QStringLiteral("⚡ ") + l.activity, Qt::ElideRight, text.width()));
        }

        // the service-mode chip
        const QRectF chip = QRectF(_chip->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor fill = hc ? QColor(Qt::white) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayFill : Theme::kOrderDineInFill);
        const QColor rimC = hc ? QColor(Qt::black) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayRim : Theme::kOrderDineInRim);
        p.setPen(QPen(rimC, hc ? 2 : 1));
        p.setBrush(fill);
        p.drawRoundedRect(chip, 12, 12);
        const QColor icon = hc ? QColor(Qt::black) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayIcon : Theme::kOrderDineInIcon);
        CardIcons::paint(p, l.takeAway ? CardIcons::Icon::Bag : CardIcons::Icon::Cutlery,
                         QRectF(chip.x() + 10, chip.center().y() - 10, 20, 20), icon);
        const double tx = chip.x() + 36;
        p.setFont(poppins(9, QFont::DemiBold));
        p.setPen(hc ? QColor(Qt::black) : QColor(0, 0, 0, 138));
        p.drawText(QRectF(tx, chip.center().y() - 17, chip.width(), 14), Qt::AlignLeft | Qt::AlignVCenter, l.modeHint);
        p.setFont(poppins(13, QFont::Bold));
        p.setPen(hc ? QColor(Qt::black) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayText : Theme::kOrderDineInText));
        p.drawText(QRectF(tx, chip.center().y() - 3, chip.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, l.modeName);
        CardIcons::paint(p, CardIcons::Icon::Swap, QRectF(chip.right() - 24, chip.center().y() - 8, 16, 16),
                         hc ? QColor(Qt::black) : Theme::color(Theme::kOrderTileSelected));

        // the cart button
        const QRectF button = QRectF(_button->geometry());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(button.translated(0, 2), 14, 14);
        p.setPen(hc ? QPen(Qt::black, 2) : Qt::NoPen);
        p.setBrush(hc ? QColor(Qt::black) : l.emphasis);
        p.drawRoundedRect(button.adjusted(1, 1, -1, -1), 14, 14);
        const QColor ink = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white);
        const int hPad = l.landscape ? 24 : 20;
        CardIcons::paint(p, CardIcons::Icon::ArrowForward, QRectF(button.x() + hPad, button.center().y() - 11, 22, 22), ink);
        p.setFont(poppins(16, QFont::Bold));
        p.setPen(ink);
        p.drawText(QRectF(button.x() + hPad + 30, button.y(), button.width() - hPad * 2 - 30, button.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, l.buttonText);
    }

private:
    int _hMargin() const { return _look.landscape ? 24 : 16; }
    int _vMargin() const { return _look.landscape ? 10 : 12; }
    QRectF _bagRect() const { return {double(_hMargin()), 6 + (height() - 6 - 52) / 2.0, 52, 52}; }
    QRect _textRect() const
    {
        const int x = _hMargin() + 52 + 14;
        return {x, 6, qMax(10, _chip->geometry().left() - 12 - x), height() - 6};
    }
    void _layout()
    {
        const QFontMetrics bf(poppins(16, QFont::Bold));
        const int hPad = _look.landscape ? 24 : 20;
        const int vPad = _look.landscape ? 14 : 16;
        const int bw = hPad * 2 + 30 + bf.horizontalAdvance(_look.buttonText);
        const int bh = vPad * 2 + 22;
        const int top = 6;
        const int avail = height() - top;
        _button->setGeometry(width() - _hMargin() - bw, top + (avail - bh) / 2, bw, bh);
        const QFontMetrics mf(poppins(13, QFont::Bold));
        const QFontMetrics hf(poppins(9, QFont::DemiBold));
        const int cw = 36 + qMax(mf.horizontalAdvance(_look.modeName), hf.horizontalAdvance(_look.modeHint)) + 32;
        const int ch = 50;
        _chip->setGeometry(_button->geometry().left() - 12 - cw, top + (avail - ch) / 2, cw, ch);
    }

    HomePage *_page;
    QAbstractButton *_chip;
    QAbstractButton *_button;
    Look _look;
};

// ---------------------------------------------------------------- group-order controls
namespace {

QWidget *makeGroupInvite(QWidget *parent, std::function<void()> onTap)
{
    auto *b = new HybridInviteButton(HybridSessionService::instance()->isStarting, [onTap] {
        if (!HybridSessionService::instance()->isStarting && onTap)
            onTap();
    }, parent);
    b->setObjectName(QStringLiteral("groupInvite"));
    return b;
}

void setGroupInviteBusy(QWidget *invite, bool busy)
{
    if (auto *b = qobject_cast<HybridInviteButton *>(invite))
        b->setBusy(busy);
}

QWidget *makeGroupHeader(QWidget *parent, std::function<void()> onTap)
{
    auto *bar = new HybridSessionHeaderBar(HybridSessionService::instance(), std::move(onTap), parent);
    bar->setObjectName(QStringLiteral("groupHeader"));
    return bar;
}

} // namespace

// ---------------------------------------------------------------- seams

void HomePage::setClock(Clock clock) { g_clock = std::move(clock); }

QDateTime HomePage::now() { return g_clock ? g_clock() : QDateTime::currentDateTime(); }

void HomePage::setVideoPrecacher(std::function<void(const std::optional<QString> &)> precache) { g_precache = std::move(precache); }

void HomePage::setTimings(const Timings &timings) { g_timings = timings; }

const HomePage::Timings &HomePage::timings() { return g_timings; }

// ---------------------------------------------------------------- colours and prices

std::optional<QColor> HomePage::_tryHexColor(const std::optional<QString> &text)
{
    if (!text)
        return QColor(0, 0, 0, 0);
    return HexColor::read(*text);
}

std::optional<QColor> HomePage::_tryHexColor(const Json &value)
{
    if (value.is_null())
        return QColor(0, 0, 0, 0);
    return _tryHexColor(std::optional<QString>(JsonUtil::textForm(value)));
}

QColor HomePage::_hexToColor(const std::optional<QString> &text) { return _tryHexColor(text).value_or(QColor(0, 0, 0, 0)); }

QColor HomePage::_hexToColor(const Json &value) { return _tryHexColor(value).value_or(QColor(0, 0, 0, 0)); }

QString HomePage::formatPrice(const Json &value) { return PriceFormat::formatValue(value); }

int HomePage::getTotalQuantity() const
{
    long long total = 0;
    for (const auto &entry : _cart->items)
        total += JsonUtil::readInt(entry.line, "quantity", 0);
    return int(total);
}

QColor HomePage::_colorCard()
{
    _cardColor = !_config.empty() && _config.contains("cardColor") ? _hexToColor(_config["cardColor"]) : QColor(0, 0, 0, 0);
    return _cardColor;
}

namespace {
// A configuration colour: the key's colour when the configuration is loaded
// and has it (an unreadable text keeps the element's own colour), else fallback.
QColor configColor(const Json &config, const char *key, QColor fallback)
{
    if (config.empty() || !config.is_object() || !config.contains(key))
        return fallback;
    return HomePage::_tryHexColor(config[key]).value_or(fallback);
}

// A picture name of the configuration when its text, trimmed, is not empty.
std::optional<QString> configPicture(const Json &config, const char *key)
{
    const Json &v = JsonUtil::member(config, key);
    if (v.is_null())
        return std::nullopt;
    const QString text = JsonUtil::textForm(v);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}
} // namespace

// ---------------------------------------------------------------- layout table

double HomePage::_aspectRatio(QSize logical) const { return layoutValues(logical).aspect; }

HomePage::LayoutValues HomePage::layoutValues(QSize logical, qreal pixelRatio) const
{
    LayoutValues v;
    v.landscape = logical.width() > logical.height();
    if (v.landscape) {
        v.columns = _kioskColumnsLandscape.value_or(5);
        v.aspect = _kioskAspectLandscape.value_or(0.78);
        v.bannerHeight = _kioskBannerHeightLandscape;
        v.categoryWidth = _kioskCategoryWidthLandscape;
        v.headingTop = 15;
        v.tilePadding = 16;
        v.logoSize = v.bannerHeight > 130 ? 110 : 80;
        v.logoLeft = 20;
        v.logoTop = v.bannerHeight > 0 ? int(qBound(10.0, (v.bannerHeight - v.logoSize) / 2, 50.0)) : 10;
        v.logoDecodeWidth = int(std::lround(110 * pixelRatio));
        v.drop = 60;
        v.barHeight = 48;
        v.pillTop = 10;
        v.pillSide = 12;
    } else {
        if (_kioskColumnsPortrait) {
            v.columns = *_kioskColumnsPortrait;
        } else {
            const Json &columns = JsonUtil::member(_config, "Columns");
            const QString text = columns.is_null() ? QStringLiteral("3") : JsonUtil::textForm(columns);
            bool ok = false;
            const int n = text.trimmed().toInt(&ok);
            v.columns = ok ? n : 3;
        }
        if (_kioskAspectPortrait)
            v.aspect = *_kioskAspectPortrait;
        else {
            const Json &aspect = JsonUtil::member(_config, "AspectRatio");
            v.aspect = aspect.is_string() && JsonUtil::toQ(aspect.get<std::string>()) == QLatin1String("1.2") ? 0.9 : 0.68;
        }
        v.bannerHeight = 230;
        v.categoryWidth = 200;
        v.headingTop = 50;
        v.tilePadding = 30;
        v.logoSize = 200;
        v.logoLeft = 40;
        v.logoTop = 70;
        v.logoDecodeWidth = int(std::lround(200 * pixelRatio));
        v.drop = 250;
        v.barHeight = 65;
        v.pillTop = 20;
        v.pillSide = 20;
    }
    if (KioskAccessibilityService::instance().isWheelchairMode())
        v.pillTop = v.landscape ? 56 : 75;
    return v;
}

// ---------------------------------------------------------------- construction

HomePage::HomePage(std::optional<QString> categoriaNombre, std::shared_ptr<Cart> cart, bool refresh, QWidget *parent)
    : QWidget(parent), _initialCategory(std::move(categoriaNombre)),
      _cart(cart ? std::move(cart) : std::make_shared<Cart>()), _refresh(refresh),
      _kioskAdminPin(AdminSettingsPage::defaultAdminPin()), _cardContext(std::make_unique<CardContext>())
{
    setObjectName(QStringLiteral("HomePage"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // 1. The idle supervisor, from the screen's opening.
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
    // 3-5. Follow the group order; guests' activity keeps the kiosk awake.
    HybridSessionService *hybrid = HybridSessionService::instance();
    connect(hybrid, &HybridSessionService::changed, this, &HomePage::_onHybridChanged);
    QPointer<HomePage> self(this);
    auto activity = [self] {
        if (self)
            self->_resetInactivityTimer();
    };
    hybrid->onRemoteActivity = activity;
    if (hybrid->isActive)
        hybrid->bindCart(_cart, activity);

    _buildWidgets();
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, [this](const QString &key) {
        if (key == _backgroundKey)
            update();
    });
    connect(&KioskAccessibilityService::instance(), &KioskAccessibilityService::changed, this, &HomePage::_rebuild);
    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, [this] {
        _categoryDelegate->clearCache();
        _cardDelegate->clearTextCache();
        _rebuild();
    });
    qApp->installEventFilter(this);
    if (Navigator *nav = Navigator::instance())
        connect(nav, &Navigator::topChanged, this, &HomePage::_onTopChanged);
    // 7. The barcode field and its keeper.
    _setupBarcodeScanner();
    _startKeyboardSuppression();
    _rebuild();
}

HomePage::~HomePage()
{
    qApp->removeEventFilter(this);
    if (_floating && _floating->parentWidget() != this)
        delete _floating.data();
    // The group order keeps this screen's idle restart as its activity
    // callback until another screen sets one; it does nothing from now on.
}

const CardContext &HomePage::cardContext() const { return *_cardContext; }

void HomePage::_buildWidgets()
{
    // Layer 2: the main column (banner, group-order header, categories, content).
    _main = new QWidget(this);
    _main->setObjectName(QStringLiteral("homeMain"));
    _banner = new NetworkImage(_main);
    _banner->setObjectName(QStringLiteral("homeBanner"));
    _banner->setFit(NetworkImage::Fit::Cover);
    _hybridHeader = makeGroupHeader(_main, [this] { showHybridQrModal(this); });
    _hybridHeader->hide();

    _categoryColumn = new QWidget(_main);
    _categoryColumn->setObjectName(QStringLiteral("categoryColumn"));
    _categoryColumn->installEventFilter(this); // paints its colour with the rounded corner
    _leftBarImage = new NetworkImage(_categoryColumn);
    _leftBarImage->setFit(NetworkImage::Fit::Cover);
    _categoryHeading = new QLabel(_categoryColumn);
    _categoryHeading->setObjectName(QStringLiteral("categoriesHeading"));
    _categoryHeading->setAlignment(Qt::AlignCenter);
    _categoryList = new QListView(_categoryColumn);
    _categoryList->setObjectName(QStringLiteral("categoryList"));
    _categoryList->setFrameShape(QFrame::NoFrame);
    _categoryList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _categoryList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _categoryList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _categoryList->setSelectionMode(QAbstractItemView::NoSelection);
    _categoryList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _categoryList->setFocusPolicy(Qt::NoFocus);
    _categoryList->viewport()->setAutoFillBackground(false);
    _categoryModel = new CategoryListModel(this);
    _categoryDelegate = new CategoryTileDelegate(this);
    _categoryList->setModel(_categoryModel);
    _categoryList->setItemDelegate(_categoryDelegate);
    TouchScroll::enable(_categoryList);
    connect(_categoryList, &QListView::clicked, this,
            [this](const QModelIndex &index) { _onCategoryTapped(index.data(Qt::UserRole).toString()); });

    _content = new QWidget(_main);
    _content->setObjectName(QStringLiteral("homeContent"));
    _headerRow = new QWidget(_content);
    _categoryTitle = new QLabel(_headerRow);
    _categoryTitle->setObjectName(QStringLiteral("categoryTitle"));
    _inviteButton = makeGroupInvite(_headerRow, [this] { _activarSesionHibrida(); });
    _cartButton = new HeaderCartButton(_headerRow);
    _cartButton->setObjectName(QStringLiteral("headerCartButton"));
    _cartButton->setFixedSize(32, 45);
    connect(_cartButton, &QAbstractButton::clicked, this, &HomePage::_openCart);
    _cartCounter = new CounterBadge(_headerRow);
    _cartCounter->setObjectName(QStringLiteral("headerCartCounter"));
    _cartCounter->setAttribute(Qt::WA_TransparentForMouseEvents);
    _cartCounter->setFont(poppins(11, QFont::Bold));
    _categoryDescription = new QLabel(_content);
    _categoryDescription->setObjectName(QStringLiteral("categoryDescription"));
    _categoryDescription->setWordWrap(true);

    _rescate = _buildRescateSection();

    _grid = new ProductGridView(_content);
    _productModel = new ProductListModel(this);
    _cardDelegate = new ProductCardDelegate(_cardContext.get(), this);
    _grid->setModel(_productModel);
    _grid->setItemDelegate(_cardDelegate);
    TouchScroll::enable(_grid);
    connect(_grid, &ProductGridView::cardTapped, this, &HomePage::_onCardTapped);
    // The grid paints the screen's background behind its cards itself, so
    // that scrolling repaints the grid alone.
    _grid->setBackgroundPainter([this](QPainter &p, const QRect &r) {
        const QPoint offset = _grid->viewport()->mapTo(this, QPoint(0, 0));
        p.save();
        p.translate(-offset);
        _paintBackground(p, r.translated(offset));
        p.restore();
    });
    _emptyNotice = new QLabel(kEmptyCategory, _content);
    _emptyNotice->setObjectName(QStringLiteral("emptyCategoryNotice"));
    _emptyNotice->setAlignment(Qt::AlignCenter);
    _emptyNotice->setWordWrap(true);

    // Layer 5: the logo (tap: administrator taps; long press: refresh).
    _logoHolder = new QWidget(this);
    _logoHolder->setObjectName(QStringLiteral("homeLogo"));
    _logoHolder->installEventFilter(this); // paints the shadow
    _logoImage = new NetworkImage(_logoHolder);
    _logoImage->setCircle(true);
    _logoImage->setFit(NetworkImage::Fit::Cover);
    new PressWatcher(
        _logoHolder, [this] { _handleLogoTap(); }, [this] { _onLogoLongPress(); });

    // Layer 6: the invisible corner square.
    _adminCorner = new QWidget(this);
    _adminCorner->setObjectName(QStringLiteral("adminCorner"));
    new PressWatcher(
        _adminCorner, [] {}, [this] { _promptAdminPin(); });

    // Layer 7: the low-reach bar.
    _lowReachBar = new QWidget(this);
    _lowReachBar->setObjectName(QStringLiteral("lowReachBar"));
    _lowReachBar->setAutoFillBackground(true);
    auto *barRow = new QHBoxLayout(_lowReachBar);
    barRow->setContentsMargins(16, 0, 12, 0);
    barRow->setSpacing(8);
    barRow->addWidget(new IconWidget(CardIcons::Icon::Wheelchair, Qt::white, 22, _lowReachBar));
    _lowReachText = new QLabel(_lowReachBar);
    _lowReachText->setObjectName(QStringLiteral("lowReachText"));
    barRow->addWidget(_lowReachText, 1);
    auto *off = new PillButton(_lowReachBar);
    off->icon = CardIcons::Icon::Close;
    off->iconSize = 14;
    off->padding = QMargins(12, 6, 14, 6);
    _lowReachOff = off;
    _lowReachOff->setObjectName(QStringLiteral("lowReachOff"));
    connect(_lowReachOff, &QPushButton::clicked, this, [] { KioskAccessibilityService::instance().toggleWheelchairMode(); });
    barRow->addWidget(_lowReachOff);
    _lowReachBar->hide();

    // Layer 8: "Inicio".
    auto *pill = new PillButton(this);
    pill->setObjectName(QStringLiteral("inicioPill"));
    pill->icon = CardIcons::Icon::Home;
    _inicioPill = pill;
    connect(_inicioPill, &QPushButton::clicked, this, [this] { _confirmarVolverAlVideo(); });

    // Layer 9: languages and accessibility.
    _topRight = new QWidget(this);
    _topRight->setObjectName(QStringLiteral("homeTopRight"));
    auto *trRow = new QHBoxLayout(_topRight);
    trRow->setContentsMargins(0, 0, 0, 0);
    trRow->setSpacing(10);
    _languageSelector = new KioskLanguageSelector(_config, _topRight);
    _accessibilityButton = new KioskAccessibilityButton(_topRight);
    _accessibilityButton->setObjectName(QStringLiteral("accessibilityButton"));
    trRow->addWidget(_languageSelector);
    trRow->addWidget(_accessibilityButton);

    // Layer 10: the sticky cart bar.
    auto *bar = new StickyCartBar(this);
    _stickyBar = bar;
    connect(bar->chip(), &QAbstractButton::clicked, this, [this] { _toggleServirLlevar(); });
    connect(bar->button(), &QAbstractButton::clicked, this, &HomePage::_openCart);
    _stickyBar->hide();

    // Layer 11: the version.
    _version = new QLabel(kVersionText, this);
    _version->setObjectName(QStringLiteral("homeVersion"));
    _version->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabelLook(_version, poppins(10), QColor(0x80, 0x80, 0x80));

    // Layer 12: the hidden barcode field, far outside the visible area.
    _barcodeField = new QLineEdit(this);
    _barcodeField->setObjectName(QStringLiteral("barcodeField"));
    _barcodeField->setGeometry(-1000, -1000, 1, 1);
    _barcodeField->setFrame(false);
    _barcodeField->setContextMenuPolicy(Qt::NoContextMenu);
    _barcodeField->setAttribute(Qt::WA_InputMethodEnabled, false);
    _barcodeField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    {
        QPalette pal = _barcodeField->palette();
        for (auto role : {QPalette::Text, QPalette::Base, QPalette::Highlight, QPalette::HighlightedText})
            pal.setColor(role, Qt::transparent);
        _barcodeField->setPalette(pal);
        QFont tiny = _barcodeField->font();
        tiny.setPixelSize(1);
        _barcodeField->setFont(tiny);
    }
    _barcodeField->setCursor(Qt::BlankCursor);

    // Floating confirmations and notices, 85 above the bottom edge.
    _floating = new FloatingNotice(this);
    _floating->setObjectName(QStringLiteral("homeFloating"));
    _floating->setAttribute(Qt::WA_TransparentForMouseEvents);
    _floating->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    _floating->hide();
    _floatingTimer = new QTimer(this);
    _floatingTimer->setSingleShot(true);
    connect(_floatingTimer, &QTimer::timeout, this, [this] {
        _floating->hide();
        _floating->clear();
    });

    _dropAnimation = new QVariantAnimation(this);
    _dropAnimation->setDuration(300);
    _dropAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_dropAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _drop = v.toDouble();
        _relayout();
    });
}

QWidget *HomePage::_buildRescateSection()
{
    auto *strip = new QWidget(_content);
    strip->setObjectName(QStringLiteral("rescateSection"));
    strip->installEventFilter(this); // paints its tinted panel
    auto *col = new QVBoxLayout(strip);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(6);
    _rescateHeading = new QWidget(strip);
    auto *row = new QHBoxLayout(_rescateHeading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new IconWidget(CardIcons::Icon::PriceTag, Theme::color(Theme::kOrderOffer), 20, _rescateHeading);
    _rescateIcon = icon;
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _rescateTitle = new QLabel(_rescateHeading);
    _rescateTitle->setObjectName(QStringLiteral("rescateTitle"));
    _rescateSubtitle = new QLabel(_rescateHeading);
    _rescateSubtitle->setObjectName(QStringLiteral("rescateSubtitle"));
    texts->addWidget(_rescateTitle);
    texts->addWidget(_rescateSubtitle);
    row->addLayout(texts, 1);
    col->addWidget(_rescateHeading);
    _offerList = new QListView(strip);
    _offerList->setObjectName(QStringLiteral("offerList"));
    _offerList->setFlow(QListView::LeftToRight);
    _offerList->setWrapping(false);
    _offerList->setUniformItemSizes(true);
    _offerList->setSpacing(5); // 10 between cards
    _offerList->setFixedHeight(OfferCardDelegate::kHeight + 10);
    _offerList->setFrameShape(QFrame::NoFrame);
    _offerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _offerList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _offerList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _offerList->setSelectionMode(QAbstractItemView::NoSelection);
    _offerList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _offerList->setFocusPolicy(Qt::NoFocus);
    _offerList->viewport()->setAutoFillBackground(false);
    _offerModel = new OfferListModel(this);
    _offerDelegate = new OfferCardDelegate(this);
    _offerList->setModel(_offerModel);
    _offerList->setItemDelegate(_offerDelegate);
    TouchScroll::enable(_offerList);
    connect(_offerList, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < _offerModel->rowCount())
            _quickAddProduct(Json(_offerModel->offer(index.row())));
    });
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, _offerList, [this](const QString &key) {
        for (const Json &p : _offerModel->all()) {
            const Json &img = JsonUtil::member(p, "producto_imagen");
            if (img.is_string() && key.startsWith(AppConfig::getProductImageUrl(JsonUtil::toQ(img.get<std::string>())) + QLatin1Char('|'))) {
                _offerList->viewport()->update();
                return;
            }
        }
    });
    col->addWidget(_offerList);
    strip->hide();
    return strip;
}

// ---------------------------------------------------------------- drawing the state

void HomePage::_rebuild()
{
    const auto &access = KioskAccessibilityService::instance();
    const bool hc = access.isHighContrast();
    const qreal dpr = devicePixelRatioF();
    _colorCard();
    HybridSessionService *hybrid = HybridSessionService::instance();
    CardContext &ctx = *_cardContext;
    ctx.cardColor = _cardColor;
    ctx.emphasis = configColor(_config, "EmphasisColor", Theme::color(Theme::kGreen600));
    ctx.highContrast = hc;
    ctx.hybridActive = hybrid->isActive;
    ctx.productBadges = hybrid->isActive ? hybrid->productBadges : Json::object();
    ctx.decodeHeight = int(std::lround(220 * dpr));

    // Only what a change touches is repainted: a quick add repaints the cart
    // bar and the counter, not the grid or the background.
    const QString cardLook = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                 .arg(ctx.cardColor.rgba())
                                 .arg(ctx.emphasis.rgba())
                                 .arg(ctx.highContrast)
                                 .arg(ctx.hybridActive)
                                 .arg(ctx.decodeHeight)
                                 .arg(JsonUtil::dump(ctx.productBadges));
    const bool cardsChanged = cardLook != _shownCardLook;
    _shownCardLook = cardLook;
    const QString background = QStringLiteral("%1|%2|%3")
                                   .arg(hc)
                                   .arg(configColor(_config, "BackGroundColor", Qt::white).rgba())
                                   .arg(configPicture(_config, "BackgroundImage").value_or(QString()));
    const bool backgroundChanged = background != _shownBackground;
    _shownBackground = background;
    const QString tiles = QStringLiteral("%1|%2|%3")
                              .arg(hc)
                              .arg(_categoriaSeleccionada.has_value())
                              .arg(_categoriaSeleccionada.value_or(QString()));
    const bool tilesChanged = tiles != _shownTiles;
    _shownTiles = tiles;
    const bool productsChanged = _shownProductsVersion != _productsVersion;

    _applyStyles();
    _updateCategoryStrip();
    _updateRescate();
    _updateProducts();
    _refreshCartUi();

    // Low reach: the content and the logo drop, animated when the mode changes.
    const LayoutValues v = layoutValues(size(), dpr);
    const bool lowReach = access.isWheelchairMode();
    const double target = lowReach ? v.drop : 0;
    if (lowReach != _lowReachShown) {
        _lowReachShown = lowReach;
        _dropAnimation->stop();
        if (isVisible()) {
            _dropAnimation->setStartValue(_drop);
            _dropAnimation->setEndValue(target);
            _dropAnimation->start();
        } else {
            _drop = target;
        }
    } else if (_dropAnimation->state() != QAbstractAnimation::Running) {
        _drop = target;
    }
    _relayout();
    if (backgroundChanged)
        update();
    if ((cardsChanged || backgroundChanged) && !productsChanged)
        _grid->viewport()->update();
    if (tilesChanged)
        _categoryList->viewport()->update();
}

void HomePage::_applyStyles()
{
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    const qreal dpr = devicePixelRatioF();
    const LayoutValues v = layoutValues(size(), dpr);
    auto &loc = KioskLocalization::instance();

    // Pictures of the configuration: banner, category column, logo.
    const int physicalWidth = int(std::lround(width() * dpr));
    if (const auto banner = configPicture(_config, "Banner"))
        _banner->setSource({AppConfig::getBannerUrl(*banner), QSize(qMax(1, physicalWidth), 0), 1600});
    else
        _banner->setSource({});
    if (const auto leftBar = configPicture(_config, "LeftBarBackgroundImage"))
        _leftBarImage->setSource({AppConfig::getLeftBarBgUrl(*leftBar), QSize(int(std::lround(v.categoryWidth * dpr)), 0), 600});
    else
        _leftBarImage->setSource({});
    _leftBarImage->setVisible(!_leftBarImage->source().url.isEmpty());

    const bool landscape = v.landscape;
    if (landscape != _logoLandscape) {
        _logoLandscape = landscape;
    auto shop = [landscape](QPainter &p, const QRect &r) {
        p.fillRect(r, QColor(0xEE, 0xEE, 0xEE));
        const double s = landscape ? 50 : 100;
        CardIcons::paint(p, CardIcons::Icon::Storefront, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s),
                         QColor(0x75, 0x75, 0x75));
    };
    _logoImage->setFallback(shop);
    _logoImage->setPlaceholder([landscape](QPainter &p, const QRect &r) {
        const double radius = landscape ? 40 : 100;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xEE, 0xEE, 0xEE));
        p.drawEllipse(QRectF(r).center(), qMin(radius, r.width() / 2.0), qMin(radius, r.height() / 2.0));
    });
    }
    if (const auto logo = configPicture(_config, "Logo"))
        _logoImage->setSource({AppConfig::getLogoUrl(*logo), QSize(v.logoDecodeWidth, 0), 600});
    else
        _logoImage->setSource({});

    // Colours and texts.
    const QColor main = configColor(_config, "MainTextColor", Qt::black);
    const QColor heading = hc ? QColor(Qt::black) : configColor(_config, "MainTextColor", Theme::color(Theme::kOrderHeadingDefault));
    _categoryHeading->setText(loc.tr(QStringLiteral("categorias")));
    setLabelLook(_categoryHeading, staatliches(22, hc), heading);
    setLabelLook(_categoryTitle, staatliches(24, hc), hc ? QColor(Qt::black) : main);
    setLabelLook(_categoryDescription, staatliches(16),
                 configColor(_config, "SecondaryTextColor", Theme::color(Theme::kOrderSecondaryText)));
    setLabelLook(_emptyNotice, poppins(18), main);
    auto *cartButton = static_cast<HeaderCartButton *>(_cartButton);
    const QColor emphasisHeader = configColor(_config, "EmphasisColor", Theme::color(Theme::kNoticeOrange));
    if (cartButton->fill != emphasisHeader) {
        cartButton->fill = emphasisHeader;
        cartButton->update();
    }

    // Low-reach bar and the "Inicio" pill.
    const QColor barInk = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white);
    {
        QPalette pal = _lowReachBar->palette();
        const QColor bar = hc ? QColor(Qt::black) : Theme::color(Theme::kOrderLowReachBar);
        if (pal.color(QPalette::Window) != bar) {
            pal.setColor(QPalette::Window, bar);
            _lowReachBar->setPalette(pal);
        }
    }
    _lowReachText->setText(loc.tr(QStringLiteral("alcance_bajo_activo")));
    setLabelLook(_lowReachText, poppins(15, QFont::Bold), barInk);
    auto *off = static_cast<PillButton *>(_lowReachOff);
    if (off->text() != loc.tr(QStringLiteral("desactivar")) || off->ink != barInk) {
        off->setText(loc.tr(QStringLiteral("desactivar")));
        off->ink = barInk;
        off->rim = barInk;
        off->fill = QColor(255, 255, 255, 40);
        off->updateGeometry();
        off->update();
    }
    for (auto *icon : _lowReachBar->findChildren<QWidget *>())
        if (auto *iw = dynamic_cast<IconWidget *>(icon))
            iw->setColor(barInk);
    auto *pill = static_cast<PillButton *>(_inicioPill);
    const QString pillText = loc.tr(QStringLiteral("inicio"));
    if (pill->text() != pillText || pill->rimWidth != (hc ? 2 : 1)) {
        pill->setText(pillText);
        pill->fill = hc ? QColor(Qt::black) : QColor(0, 0, 0, 166);
        pill->rim = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(255, 255, 255, 90);
        pill->rimWidth = hc ? 2 : 1;
        pill->ink = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white);
        pill->updateGeometry();
        pill->update();
    }
    if (_languageSelector->config() != _config)
        _languageSelector->setConfig(_config); // rebuilds its buttons
}

void HomePage::_updateCategoryStrip()
{
    // The visible categories by reference: a copy would copy their products.
    std::vector<const Json *> visible;
    for (const Json &c : _categorias)
        if (c.is_object() && _isWithinTimeRange(JsonUtil::member(c, "categoria_rango")))
            visible.push_back(&c);
    std::vector<const Json *> distinct;
    QSet<QString> seen;
    for (const Json *c : visible)
        if (const QString name = categoryName(*c); !seen.contains(name)) {
            seen.insert(name);
            distinct.push_back(c);
        }
    _categoryModel->setCategories(distinct);
    const LayoutValues v = layoutValues(size());
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    if (_categoryDelegate->padding != v.tilePadding || _categoryDelegate->highContrast != hc) {
        _categoryDelegate->padding = v.tilePadding;
        _categoryDelegate->highContrast = hc;
        _categoryDelegate->clearCache();
        _categoryList->doItemsLayout();
    }
    _categoryDelegate->hasSelection = _categoriaSeleccionada.has_value();
    _categoryDelegate->selected = _categoriaSeleccionada.value_or(QString());

    // The header row and the description follow the selection.
    const bool selected = _categoriaSeleccionada.has_value();
    _headerRow->setVisible(selected);
    _categoryDescription->setVisible(selected);
    if (selected) {
        QString title = *_categoriaSeleccionada;
        const Json *first = nullptr; // the first visible category of the name gives title and description
        for (const Json *c : distinct)
            if (categoryName(*c) == *_categoriaSeleccionada) {
                first = c;
                const QString localized = KioskLocalization::instance().getLocalizedCategoryName(*c);
                if (!localized.isEmpty())
                    title = localized;
                break;
            }
        _categoryTitle->setText(title);
        _categoryDescription->setText(KioskLocalization::instance().getLocalizedCategoryDescription(first ? *first : Json::object()));
    }
    HybridSessionService *hybrid = HybridSessionService::instance();
    _inviteButton->setVisible(selected && !hybrid->isActive);
    setGroupInviteBusy(_inviteButton, hybrid->isStarting);
    _hybridHeader->setVisible(hybrid->isActive);
    _hybridHeader->update();
}

void HomePage::_updateRescate()
{
    const Json offers = _getRescateProducts();
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    QColor accent = Theme::color(Theme::kOrderOffer);
    QString title, subtitle;
    if (_rescateConfig) {
        const Json &badge = JsonUtil::member(*_rescateConfig, "color_badge");
        if (!badge.is_null()) {
            const QString text = JsonUtil::textForm(badge);
            if (!text.isEmpty())
                accent = _tryHexColor(std::optional<QString>(text)).value_or(accent);
        }
        const Json &t = JsonUtil::member(*_rescateConfig, "titulo_seccion");
        const Json &s = JsonUtil::member(*_rescateConfig, "subtitulo_seccion");
        title = t.is_null() ? QString() : JsonUtil::textForm(t).trimmed();
        subtitle = s.is_null() ? QString() : JsonUtil::textForm(s).trimmed();
    }
    if (offers != _offerModel->all() || _offerDelegate->accent != accent || _offerDelegate->highContrast != hc) {
        _offerDelegate->accent = accent;
        _offerDelegate->highContrast = hc;
        _offerModel->setOffers(offers);
    }
    _rescate->setVisible(!offers.empty());
    QColor fill = accent;
    fill.setAlphaF(0.08);
    QColor rim = accent;
    rim.setAlphaF(0.45);
    if (_rescateFill != (hc ? QColor(Qt::white) : fill) || _rescateRim != (hc ? QColor(Qt::black) : rim)) {
        _rescateFill = hc ? QColor(Qt::white) : fill;
        _rescateRim = hc ? QColor(Qt::black) : rim;
        _rescate->update();
    }
    _rescateHeading->setVisible(!title.isEmpty() || !subtitle.isEmpty());
    _rescateTitle->setText(title);
    _rescateTitle->setVisible(!title.isEmpty());
    _rescateSubtitle->setText(subtitle);
    _rescateSubtitle->setVisible(!subtitle.isEmpty());
    setLabelLook(_rescateTitle, staatliches(20), hc ? QColor(Qt::black) : accent);
    setLabelLook(_rescateSubtitle, poppins(12), hc ? QColor(0x21, 0x21, 0x21) : Theme::color(Theme::kOrderOfferSubtitle));
    static_cast<IconWidget *>(_rescateIcon)->setColor(hc ? QColor(Qt::black) : accent);
}

void HomePage::_updateProducts()
{
    if (_shownProductsVersion != _productsVersion) {
        _shownProductsVersion = _productsVersion;
        _productModel->setProducts(_visibleProducts);
        _grid->verticalScrollBar()->setValue(0);
    }
    _emptyNotice->setVisible(_visibleProducts.empty());
    _grid->setVisible(!_visibleProducts.empty());
}

void HomePage::_refreshCartUi()
{
    const bool has = !_cart->items.isEmpty();
    const int quantity = getTotalQuantity();
    _cartButton->setEnabled(has);
    _cartCounter->setVisible(has && _headerRow->isVisibleTo(this));
    _cartCounter->setText(QString::number(quantity));
    const LayoutValues v = layoutValues(size(), devicePixelRatioF());
    _grid->setGrid(v.columns, v.aspect, QMargins(20, 20, 20, has ? 95 : 20), 5);
    _stickyBar->setVisible(has);
    if (has)
        _updateStickyBottomCart(v.landscape);
}

void HomePage::_updateStickyBottomCart(bool landscape)
{
    auto &loc = KioskLocalization::instance();
    HybridSessionService *hybrid = HybridSessionService::instance();
    StickyCartBar::Look look;
    look.landscape = landscape;
    look.highContrast = KioskAccessibilityService::instance().isHighContrast();
    look.emphasis = configColor(_config, "EmphasisColor", Theme::color(Theme::kGreen600));
    look.quantity = getTotalQuantity();
    look.total = formatPrice(Json(_cart->totalAmount()));
    if (hybrid->isActive && hybrid->lastActivityEvent && !hybrid->lastActivityEvent->isEmpty())
        look.activity = *hybrid->lastActivityEvent;
    look.takeAway = _servirLlevar == QLatin1String("para_llevar");
    look.totalLabel = loc.tr(QStringLiteral("total"));
    look.modeHint = loc.tr(QStringLiteral("toca_para_cambiar"));
    look.modeName = loc.tr(look.takeAway ? QStringLiteral("para_llevar") : QStringLiteral("comer_aqui"));
    look.buttonText = loc.tr(QStringLiteral("ver_carrito"));
    static_cast<StickyCartBar *>(_stickyBar)->setLook(look);
}

QWidget *HomePage::_buildStickyBottomCart() { return _stickyBar; }

void HomePage::_relayout()
{
    const int W = width();
    const int H = height();
    const LayoutValues v = layoutValues(size(), devicePixelRatioF());
    const int drop = int(std::lround(_drop));
    _main->setGeometry(0, drop, W, qMax(0, H - drop));
    int y = 0;
    const int bannerH = v.bannerHeight > 0 ? int(std::lround(v.bannerHeight)) : 0;
    _banner->setVisible(bannerH > 0);
    _banner->setGeometry(0, 0, W, bannerH);
    y = bannerH;
    if (HybridSessionService::instance()->isActive) {
        _hybridHeader->setGeometry(12, y + 8, qMax(0, W - 24), 84);
        y += 100;
    }
    const int catW = int(std::lround(v.categoryWidth));
    const int rest = qMax(0, _main->height() - y);
    _categoryColumn->setGeometry(0, y, catW, rest);
    _leftBarImage->setGeometry(0, 0, catW, rest);
    _categoryHeading->setGeometry(0, v.headingTop, catW, 32);
    const int listTop = v.headingTop + 32 + 8;
    _categoryList->setGeometry(0, listTop, catW, qMax(0, rest - listTop));

    const int cw = qMax(0, W - catW);
    _content->setGeometry(catW, y, cw, rest);
    int cy = 0;
    if (_headerRow->isVisibleTo(this)) {
        const int rowW = qMax(0, cw - 32);
        _headerRow->setGeometry(16, 10, rowW, 52);
        int right = rowW - 10; // room for the counter over the button's corner
        _cartButton->move(right - _cartButton->width(), (52 - _cartButton->height()) / 2);
        right -= _cartButton->width() + 12;
        if (_inviteButton->isVisibleTo(_headerRow)) {
            const QSize s = _inviteButton->sizeHint();
            _inviteButton->setGeometry(right - s.width(), (52 - s.height()) / 2, s.width(), s.height());
            right -= s.width() + 12;
        }
        _categoryTitle->setGeometry(0, 0, qMax(0, right), 52);
        _cartCounter->adjustSize();
        const int counterW = qMax(18, _cartCounter->width());
        _cartCounter->setGeometry(_cartButton->geometry().right() - counterW + 8, _cartButton->y() - 6, counterW, 18);
        _cartCounter->raise();
        cy = 62;
        const int dh = _categoryDescription->text().isEmpty() ? 0 : qMin(60, _categoryDescription->heightForWidth(rowW));
        _categoryDescription->setGeometry(16, cy, rowW, dh);
        cy += dh + (dh > 0 ? 6 : 0);
    }
    if (_rescate->isVisibleTo(this)) {
        const int headingH = _rescateHeading->isVisibleTo(_rescate) ? _rescateHeading->sizeHint().height() + 6 : 0;
        const int h = 10 + headingH + OfferCardDelegate::kHeight + 10 + 10;
        _rescate->setGeometry(16, cy, qMax(0, cw - 32), h);
        cy += h + 4;
    }
    _grid->setGeometry(0, cy, cw, qMax(0, rest - cy));
    _emptyNotice->setGeometry(20, cy, qMax(0, cw - 40), qMax(0, rest - cy - (_cart->items.isEmpty() ? 20 : 95)));

    _logoHolder->setGeometry(v.logoLeft - 8, v.logoTop + drop - 8, v.logoSize + 16, v.logoSize + 16);
    _logoImage->setGeometry(8, 8, v.logoSize, v.logoSize);
    _adminCorner->setGeometry(W - 50, 0, 50, 50);
    _lowReachBar->setVisible(_lowReachShown);
    _lowReachBar->setGeometry(0, 0, W, v.barHeight);
    const QSize pill = _inicioPill->sizeHint();
    _inicioPill->setGeometry(v.pillSide, v.pillTop, pill.width(), pill.height());
    const QSize tr = _topRight->sizeHint();
    _topRight->setGeometry(W - v.pillSide - tr.width(), v.pillTop, tr.width(), tr.height());
    auto *bar = static_cast<StickyCartBar *>(_stickyBar);
    const int barH = bar->preferredHeight() + 6;
    _stickyBar->setGeometry(0, H - barH, W, barH);
    _version->adjustSize();
    _version->move(10, H - 10 - _version->height());
}

void HomePage::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    _paintBackground(p, event->rect());
}

void HomePage::_paintBackground(QPainter &p, const QRect &area)
{
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    p.fillRect(area, hc ? QColor(Qt::white) : configColor(_config, "BackGroundColor", Qt::white));
    if (hc)
        return;
    if (const auto bg = configPicture(_config, "BackgroundImage")) {
        const ImageRequest req{AppConfig::getBackgroundUrl(*bg), QSize(int(std::lround(width() * devicePixelRatioF())), 0), 1600};
        const QPixmap pm = NetworkImageCache::instance().get(req);
        _backgroundKey = req.key();
        if (!pm.isNull()) {
            p.save();
            p.setClipRect(area);
            paintFitted(p, rect(), pm, NetworkImage::Fit::Cover);
            p.restore();
        }
    }
}

void HomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _rebuild();
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_startupScheduled) {
        // The start-up sequence runs once, after the first frame.
        _startupScheduled = true;
        QTimer::singleShot(0, this, [this] {
            _barcodeField->setFocus();
            _hideKeyboard();
            _startup();
        });
    }
}

bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == _categoryColumn && type == QEvent::Paint) {
        QPainter p(_categoryColumn);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = _categoryColumn->rect();
        const double radius = 24;
        path.moveTo(r.topLeft());
        path.lineTo(r.right() - radius, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
        path.lineTo(r.bottomRight());
        path.lineTo(r.bottomLeft());
        path.closeSubpath();
        p.fillPath(path, configColor(_config, "LeftBarBackgroundColor", Theme::color(Theme::kOrderLeftBar)));
        return true;
    }
    if (watched == _rescate && type == QEvent::Paint) {
        QPainter p(_rescate);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_rescateRim, 1.5));
        p.setBrush(_rescateFill);
        p.drawRoundedRect(QRectF(_rescate->rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
        return true;
    }
    if (watched == _logoHolder && type == QEvent::Paint) {
        QPainter p(_logoHolder);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF c = QRectF(_logoImage->geometry());
        for (int i = 6; i > 0; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 10));
            p.drawEllipse(c.adjusted(-i + 1, -i + 3, i - 1, i + 1));
        }
        return true;
    }
    if (watched == _barcodeField) {
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
            if (_isTopmost())
                _hideKeyboard();
        } else if (type == QEvent::FocusOut) {
            QPointer<HomePage> self(this);
            QTimer::singleShot(g_timings.refocusDelay, this, [self] {
                if (self && self->_isTopmost() && !self->_barcodeField->hasFocus()) {
                    self->_barcodeField->setFocus();
                    self->_hideKeyboard();
                }
            });
        } else if (type == QEvent::FocusIn) {
            if (_isTopmost())
                _hideKeyboard();
        }
        return false;
    }
    // Every touch on the screen keeps the order alive.
    if (isVisible() && InactivityTimerProvider::touchesScreen(this, watched, event))
        _resetInactivityTimer();
    return false;
}

// ---------------------------------------------------------------- mounted / topmost

namespace {
// Lets the event loop paint a frame before the next step of a long sequence.
QCoro::Task<> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(1)); }
} // namespace

bool HomePage::_isMounted() const
{
    Navigator *nav = Navigator::instance();
    return nav ? nav->screens().contains(const_cast<HomePage *>(this)) : true;
}

bool HomePage::_isTopmost() const
{
    Navigator *nav = Navigator::instance();
    return nav && nav->isTop(this) && ModalOverlay::openOverlays().isEmpty() && isVisible();
}

// ---------------------------------------------------------------- start-up

QCoro::Task<> HomePage::_startup()
{
    if (_isInitializing)
        co_return;
    _isInitializing = true;
    QPointer<HomePage> self(this);
    // Each step is a wait of its own, so frames are painted between them.
    try {
        co_await _loadLocalLayoutSettings();
        if (!self)
            co_return;
        co_await getConfigs();
        if (!self)
            co_return;
        if (_isMounted()) {
            co_await _loadServirLlevar();
            co_await nextTurn();
            if (!self)
                co_return;
            co_await _loadCategories();
            co_await nextTurn();
            if (!self)
                co_return;
            if (!_categorias.empty()) {
                const Json visible = _getVisibleCategories();
                std::optional<QString> choice;
                if (_initialCategory)
                    for (const Json &c : visible)
                        if (categoryName(c) == *_initialCategory) {
                            choice = _initialCategory;
                            break;
                        }
                if (!choice && !visible.empty())
                    choice = categoryName(visible[0]);
                if (choice)
                    _categoriaSeleccionada = choice;
                _applyCategoryFilter(_categoriaSeleccionada);
            }
            _resetProductQuantities();
            if (_isMounted())
                _rebuild();
            SystemChrome::setImmersiveSticky(); // back to full screen if it was left
            co_await nextTurn();
            if (!self)
                co_return;
            co_await _reconnectToDevice();
            if (!self)
                co_return;
            if (!PosService::instance().isConnected())
                PosService::instance().connect();
            if (_refresh || _categorias.empty()) {
                co_await _refreshproducts();
                if (!self)
                    co_return;
            }
            if (_initialCategory) {
                for (const Json &c : _getVisibleCategories())
                    if (categoryName(c) == *_initialCategory) {
                        _categoriaSeleccionada = _initialCategory;
                        _applyCategoryFilter(_categoriaSeleccionada);
                        _rebuild();
                        break;
                    }
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Initialization error: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _isInitializing = false;
    _startupDone = true;
    emit startupFinished();
}

QCoro::Task<> HomePage::_loadLocalLayoutSettings()
{
    QPointer<HomePage> self(this);
    try {
        // Only the layout keys: the store keeps the catalogue's megabytes
        // beside them, and reading them all would decrypt it for nothing.
        auto read = [](const char *key) { return Storage::read(QString::fromLatin1(key)); };
        _kioskOrientationMode = read("kiosk_orientation_mode").value_or(QStringLiteral("auto"));
        auto whole = [](const QString &t) -> std::optional<int> {
            bool ok = false;
            const int v = t.trimmed().toInt(&ok);
            return ok ? std::optional<int>(v) : std::nullopt;
        };
        auto real = [](const QString &t) -> std::optional<double> {
            bool ok = false;
            const double v = t.trimmed().toDouble(&ok);
            return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
        };
        if (const auto v = read("kiosk_columns_portrait"))
            _kioskColumnsPortrait = whole(*v);
        if (const auto v = read("kiosk_columns_landscape"))
            _kioskColumnsLandscape = whole(*v);
        if (const auto v = read("kiosk_aspect_portrait"))
            _kioskAspectPortrait = real(*v);
        if (const auto v = read("kiosk_aspect_landscape"))
            _kioskAspectLandscape = real(*v);
        if (const auto v = read("kiosk_banner_height_landscape"))
            _kioskBannerHeightLandscape = real(*v).value_or(140);
        if (const auto v = read("kiosk_category_width_landscape"))
            _kioskCategoryWidthLandscape = real(*v).value_or(200);
        // A blank stored PIN counts as none, as on the administrator screen.
        _kioskAdminPin = AdminSettingsPage::adminPinInForce();

        using O = SystemChrome::Orientation;
        if (_kioskOrientationMode == QLatin1String("portrait"))
            SystemChrome::setPreferredOrientations({O::PortraitUp, O::PortraitDown});
        else if (_kioskOrientationMode == QLatin1String("landscape"))
            SystemChrome::setPreferredOrientations({O::LandscapeLeft, O::LandscapeRight});
        else
            SystemChrome::setPreferredOrientations({O::PortraitUp, O::PortraitDown, O::LandscapeLeft, O::LandscapeRight});
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error loading local layout settings: " + QString::fromUtf8(e.what());
    }
    if (self && _isMounted())
        _rebuild();
    co_return;
}

namespace {
// The configuration's PIN when it holds one: a text or a whole number,
// trimmed, not blank. A null PIN is no PIN (never the text "null").
std::optional<QString> configuredPin(const Json &config)
{
    const Json &v = JsonUtil::member(config, "kiosk_admin_pin");
    if (!v.is_string() && !v.is_number_integer())
        return std::nullopt;
    const QString pin = JsonUtil::textForm(v).trimmed();
    return pin.isEmpty() ? std::nullopt : std::optional<QString>(pin);
}
} // namespace

void HomePage::_applyConfiguredPin()
{
    if (const auto pin = configuredPin(_config)) {
        _kioskAdminPin = *pin;
        if (!Storage::write(QStringLiteral("kiosk_admin_pin"), *pin))
            qDebug().noquote() << "[HomePage] No se pudo guardar el PIN de la configuración";
    }
}

QCoro::Task<> HomePage::getConfigs()
{
    const auto stored = Storage::read(QStringLiteral("configuraciones"));
    if (stored && *stored == QLatin1String("[]")) {
        // An unconfigured kiosk: back to the setup screen.
        if (_isMounted())
            if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
                nav->pushReplacement(new ConfigsPage);
        co_return;
    }
    QString error;
    std::optional<Json> list = stored ? JsonUtil::parse(*stored) : std::nullopt;
    if (!stored)
        error = QStringLiteral("no stored configuration");
    else if (!list)
        error = QStringLiteral("the stored configuration is not JSON");
    else if (!list->is_array() || list->empty())
        error = QStringLiteral("the stored configuration list is empty");
    else if (!(*list)[0].is_object())
        error = QStringLiteral("the kiosk configuration is not a map");
    if (!error.isEmpty()) {
        qDebug().noquote() << "getConfigs error: " + error;
        if (_isMounted())
            Notices::error(QStringLiteral("Failed to retrieve configurations"), 4000);
        co_return;
    }
    if (_isMounted()) {
        _config = (*list)[0];
        _applyConfiguredPin();
        _rebuild();
    }
    if (g_precache) {
        const Json &video = JsonUtil::member((*list)[0], "WelcomePage");
        g_precache(video.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(video)));
    }
    co_return;
}

QCoro::Task<> HomePage::_loadCategories()
{
    const auto text = Storage::read(QStringLiteral("categoriasProductos"));
    if (!text) {
        qDebug().noquote() << "Categories JSON is null";
        co_return;
    }
    const auto rescateText = Storage::read(QStringLiteral("rescateConfig"));
    std::optional<Json> rescate;
    if (rescateText) {
        rescate = JsonUtil::parse(*rescateText);
        if (!rescate) {
            qDebug().noquote() << "Error loading categories: the stored offer settings are not JSON";
            co_return;
        }
    }
    const auto cats = JsonUtil::parse(*text);
    if (!cats || !cats->is_array()) {
        qDebug().noquote() << "Error loading categories: " +
                                  (cats ? QStringLiteral("the catalogue is not a list") : QStringLiteral("the catalogue is not JSON"));
        co_return;
    }
    if (_isMounted()) {
        _categorias = *cats;
        _rescateConfig = rescate && rescate->is_object() ? std::optional<Json>(*rescate) : std::nullopt;
        _rangoCache.clear();
        _rebuild();
    }
    co_return;
}

void HomePage::_resetProductQuantities()
{
    for (const Json &c : _categorias) {
        const Json &productos = JsonUtil::member(c, "productos");
        if (!productos.is_object())
            continue;
        for (const Json &p : productos) {
            const Json &id = JsonUtil::member(p, "producto_id");
            if (id.is_number_integer())
                _productQuantities[id.get<long long>()] = 0;
        }
    }
}

void HomePage::_onHybridChanged()
{
    if (!_isMounted())
        return;
    _resetProductQuantities();
    for (const auto &entry : _cart->items) {
        const Json &id = JsonUtil::member(entry.line, "producto_id");
        if (id.is_number_integer())
            _productQuantities[id.get<long long>()] += JsonUtil::readInt(entry.line, "quantity", 0);
    }
    _rebuild();
}

QCoro::Task<> HomePage::_scan()
{
    QPointer<HomePage> self(this);
    QList<UsbDeviceEntry> devices = co_await UsbLayer::instance().getDevicesWithDescription();
    if (self && _isMounted())
        _usbDevices = devices;
}

QCoro::Task<> HomePage::_reconnectToDevice()
{
    const auto stored = Storage::read(QStringLiteral("connectedPrinter"));
    if (!stored)
        co_return;
    QPointer<HomePage> self(this);
    co_await _scan();
    if (!self)
        co_return;
    std::optional<UsbDeviceEntry> device;
    for (const UsbDeviceEntry &d : _usbDevices)
        if (d.identifier == *stored) {
            device = d;
            break;
        }
    if (!device) {
        qDebug().noquote() << "Saved device not found in the current device list.";
        co_return;
    }
    const bool ok = co_await ConfigsPage::connectPrinter(*device);
    qDebug().noquote() << (ok ? QStringLiteral("Reconnected to device: ") : QStringLiteral("Failed to reconnect to device: ")) +
                              device->product.value_or(QString());
}

QCoro::Task<HomePage::RefreshOutcome> HomePage::_refreshproducts()
{
    if (_isRefreshing) {
        qDebug().noquote() << "Refresh already in progress, skipping...";
        co_return RefreshOutcome::Skipped;
    }
    _isRefreshing = true;
    qDebug().noquote() << "Starting product refresh...";
    QPointer<HomePage> self(this);
    const QString token = Storage::readOr(QStringLiteral("auth_token"));
    const auto branch = Storage::read(QStringLiteral("selectedSucursal"));
    if (!branch) {
        qDebug().noquote() << "No selected sucursal found";
        _isRefreshing = false;
        emit refreshFinished(RefreshOutcome::Failed);
        co_return RefreshOutcome::Failed;
    }
    const HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
    const Json body{{"IdSucursal", branch->toStdString()}};
    const HttpResult r = co_await Http::post(QUrl(AppConfig::refreshCatalogUrl()), headers, JsonUtil::dumpBytes(body));
    co_await nextTurn(); // the reply's arrival and its decoding in frames of their own

    RefreshOutcome outcome = RefreshOutcome::Failed;
    auto fail = [](const QString &why) { qDebug().noquote() << "Error refreshing products: " + why; };
    if (!r.answered()) {
        fail(r.describe());
    } else if (r.status != 200) {
        if (r.status == 401)
            AuthGuard::handleUnauthorized();
        qDebug().noquote() << "Failed to refresh products: " + QString::fromUtf8(r.body.left(2000));
    } else {
        // The whole reply is checked before anything is written, so that a
        // reply missing its configuration or holding a part of the wrong
        // kind leaves the stored configuration and catalogue as they were.
        const std::optional<Json> reply = r.json();
        auto listPart = [&](const char *key, QString *why) -> std::optional<Json> {
            const Json &v = JsonUtil::member(*reply, key);
            if (v.is_null())
                return Json::array();
            if (!v.is_array()) {
                *why = QStringLiteral("%1 is not a list").arg(QLatin1String(key));
                return std::nullopt;
            }
            return v;
        };
        QString why;
        std::optional<Json> configs, printers, cats;
        if (!reply || !reply->is_object()) {
            why = QStringLiteral("the reply is not a JSON object");
        } else {
            const Json &c = JsonUtil::member(*reply, "Configuraciones");
            if (!c.is_array() || c.empty() || !c[0].is_object())
                why = QStringLiteral("the reply has no kiosk configuration (Configuraciones)");
            else
                configs = c;
            if (why.isEmpty())
                printers = listPart("impresoras", &why);
            if (why.isEmpty())
                cats = listPart("categorias", &why);
        }
        if (!why.isEmpty()) {
            fail(why);
        } else {
            co_await nextTurn();
            const Json &rescate = JsonUtil::member(*reply, "rescate_config");
            const Json &sugeridos = JsonUtil::member(*reply, "sugeridos_config");
            // One write per turn: the catalogue's text is the big one.
            bool stored = Storage::write(QStringLiteral("configuraciones"), JsonUtil::dump(*configs)) &&
                          Storage::write(QStringLiteral("impresoras"), JsonUtil::dump(*printers));
            co_await nextTurn();
            if (stored)
                stored = Storage::write(QStringLiteral("categoriasProductos"), JsonUtil::dump(*cats));
            co_await nextTurn();
            if (stored)
                stored = rescate.is_object() ? Storage::write(QStringLiteral("rescateConfig"), JsonUtil::dump(rescate))
                                             : Storage::remove(QStringLiteral("rescateConfig"));
            if (stored)
                stored = sugeridos.is_object() ? Storage::write(QStringLiteral("sugeridosConfig"), JsonUtil::dump(sugeridos))
                                               : Storage::remove(QStringLiteral("sugeridosConfig"));
            if (!stored) {
                fail(QStringLiteral("the store did not keep the reply"));
            } else {
                outcome = RefreshOutcome::Stored;
                co_await nextTurn();
                if (self && _isMounted()) {
                    _categorias = *cats;
                    _rangoCache.clear();
                    _resetProductQuantities();
                    _rescateConfig = rescate.is_object() ? std::optional<Json>(rescate) : std::nullopt;
                    _config = (*configs)[0];
                    _applyConfiguredPin();
                    if (_categoriaSeleccionada)
                        _applyCategoryFilter(_categoriaSeleccionada);
                    _rebuild();
                }
                qDebug().noquote() << "Product refresh completed successfully";
            }
        }
    }
    if (self) {
        _isRefreshing = false;
        emit refreshFinished(outcome);
    }
    co_return outcome;
}

// ---------------------------------------------------------------- schedules and visible lists

std::optional<Json> HomePage::_parseRango(const Json &value)
{
    // Only a text can hold a schedule: a decoded object's own text form is
    // not JSON in the backend's client, so it counts as no schedule.
    if (!value.is_string())
        return std::nullopt;
    const QString text = JsonUtil::toQ(value.get<std::string>()).trimmed();
    if (text.isEmpty() || text == QLatin1String("null") || text == QLatin1String("{}") || text == QLatin1String("[]"))
        return std::nullopt;
    if (const auto hit = _rangoCache.find(text); hit != _rangoCache.end())
        return hit->second;
    std::optional<Json> result;
    try {
        Json current = text.toStdString();
        for (int i = 0; i < 3 && current.is_string(); ++i) {
            const auto decoded = JsonUtil::parse(JsonUtil::toQ(current.get<std::string>()));
            if (!decoded)
                break;
            current = *decoded;
        }
        if (current.is_object() && !current.empty())
            result = current;
    } catch (const std::exception &e) {
        qDebug().noquote() << "_parseRango ERROR: " + QString::fromUtf8(e.what());
        result.reset();
    }
    _rangoCache[text] = result;
    return result;
}

bool HomePage::_isWithinTimeRange(const Json &value)
{
    const std::optional<Json> schedule = _parseRango(value);
    if (!schedule)
        return true;
    const QDateTime current = now();
    const char *day = kWeekdays[qBound(1, current.date().dayOfWeek(), 7) - 1];
    const Json &entry = JsonUtil::member(*schedule, day);
    if (!entry.is_object())
        return false; // no entry for today, null, or not a pair of times
    const Json &inicio = JsonUtil::member(entry, "inicio");
    const Json &fin = JsonUtil::member(entry, "fin");
    if (inicio.is_null() || fin.is_null())
        return false;
    auto instant = [&](const Json &time) {
        const QStringList parts = JsonUtil::textForm(time).split(QLatin1Char(':'));
        bool ok = false;
        int hour = parts.value(0).trimmed().toInt(&ok);
        if (!ok)
            hour = 0;
        int minute = parts.size() > 1 ? parts[1].trimmed().toInt(&ok) : 0;
        if (parts.size() > 1 && !ok)
            minute = 0;
        // Hours and minutes beyond their range carry over as on a calendar.
        return QDateTime(current.date(), QTime(0, 0)).addSecs(qint64(hour) * 3600 + qint64(minute) * 60);
    };
    const QDateTime open = instant(inicio);
    const QDateTime close = instant(fin);
    return open <= current && current <= close;
}

Json HomePage::_getVisibleCategories()
{
    Json out = Json::array();
    for (const Json &c : _categorias)
        if (c.is_object() && _isWithinTimeRange(JsonUtil::member(c, "categoria_rango")))
            out.push_back(c);
    return out;
}

Json HomePage::_getVisibleProducts(const Json &products)
{
    Json out = Json::array();
    for (const Json &p : products)
        if (p.is_object() && _isWithinTimeRange(JsonUtil::member(p, "producto_rango")))
            out.push_back(p);
    return out;
}

Json HomePage::_distinctCategories(const Json &visible) const
{
    Json out = Json::array();
    QSet<QString> seen;
    for (const Json &c : visible) {
        const QString name = categoryName(c);
        if (seen.contains(name))
            continue;
        seen.insert(name);
        out.push_back(c);
    }
    return out;
}

void HomePage::_applyCategoryFilter(const std::optional<QString> &name)
{
    if (!name)
        return;
    Json products = Json::array();
    for (const Json &c : _categorias) {
        if (!c.is_object() || categoryName(c) != *name)
            continue;
        const Json &productos = JsonUtil::member(c, "productos");
        if (!productos.is_object())
            continue;
        for (const Json &p : productos)
            products.push_back(p);
    }
    _visibleProducts = _getVisibleProducts(products);
    ++_productsVersion;
}

Json HomePage::_getRescateProducts()
{
    Json out = Json::array();
    if (_rescateConfig) {
        const Json &enabled = JsonUtil::member(*_rescateConfig, "habilitado");
        if (enabled.is_boolean() && !enabled.get<bool>())
            return out;
    }
    QSet<long long> taken;
    for (const Json &c : _categorias) {
        if (!c.is_object() || !_isWithinTimeRange(JsonUtil::member(c, "categoria_rango")))
            continue;
        forEachProduct(c, [&](const Json &p) {
            if (!p.is_object() || !_isWithinTimeRange(JsonUtil::member(p, "producto_rango")))
                return true;
            const long long id = wholeFromText(JsonUtil::member(p, "producto_id")).value_or(0);
            if (id < 1 || !JsonUtil::member(p, "rescate_flash").is_object() || taken.contains(id))
                return true;
            taken.insert(id);
            out.push_back(p);
            return true;
        });
    }
    return out;
}

// ---------------------------------------------------------------- quick add

void HomePage::_quickAddProduct(const Json &product)
{
    _resetInactivityTimer();
    const bool simple = !nonEmptyListOrMap(JsonUtil::member(product, "adicionales")) &&
                        !nonEmptyListOrMap(JsonUtil::member(product, "cambios"));
    if (!simple) {
        _openProduct(product, _categoriaSeleccionada);
        return;
    }
    const long long id = wholeFromText(JsonUtil::member(product, "producto_id")).value_or(0);
    QString name = KioskLocalization::instance().getLocalizedProductName(product);
    if (name.isEmpty()) {
        const Json &n = JsonUtil::member(product, "producto_nombre");
        name = n.is_null() ? QStringLiteral("Producto") : JsonUtil::textForm(n);
    }
    if (increaseQuantity(id)) {
        _hideBottomNotice();
        _showFloating(QStringLiteral("¡") + name + QStringLiteral(" agregado al pedido!"), Theme::kGreen600, 900,
                      int(CardIcons::Icon::CheckCircle));
    }
}

bool HomePage::increaseQuantity(long long productoId)
{
    _resetInactivityTimer();
    const Json id = productoId;
    const Json *found = nullptr;
    for (const Json &p : _visibleProducts)
        if (JsonUtil::member(p, "producto_id") == id) {
            found = &p;
            break;
        }
    if (!found) {
        for (const Json &c : _categorias) {
            if (!c.is_object())
                continue;
            forEachProduct(c, [&](const Json &p) {
                if (p.is_object() && JsonUtil::member(p, "producto_id") == id) {
                    found = &p;
                    return false;
                }
                return true;
            });
            if (found)
                break;
        }
    }
    if (!found) {
        _rebuild();
        return false;
    }
    const Json product = *found; // the lists may change below
    const Json &offer = JsonUtil::member(product, "rescate_flash");
    if (offer.is_object()) {
        const Json &units = JsonUtil::member(offer, "unidades_disponibles");
        if (const auto cap = units.is_null() ? std::nullopt : JsonUtil::readNumber(units)) {
            const long long limit = static_cast<long long>(std::trunc(*cap));
            const auto it = _productQuantities.find(productoId);
            if ((it == _productQuantities.end() ? 0 : it->second) >= limit) {
                Notices::warning(QStringLiteral("Máximo %1 unidades disponibles para esta oferta").arg(limit), 2000);
                _rebuild();
                return false;
            }
        }
    }
    auto optionalText = [&](const char *key) -> std::optional<QString> {
        const Json &v = JsonUtil::member(product, key);
        return v.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(v));
    };
    auto text = [&](const Json &object, const char *key) {
        const Json &v = JsonUtil::member(object, key);
        return v.is_null() ? QString() : (v.is_string() ? JsonUtil::toQ(v.get<std::string>()) : JsonUtil::textForm(v));
    };
    const std::optional<double> price = realFromText(JsonUtil::member(product, "producto_precio"));
    _cart->addUniqueItemWithAdicionales(LineKey::quickAdd(productoId), productoId, text(product, "producto_nombre"),
                                        text(product, "producto_imagen"), text(_config, "Logo"), price.value_or(0), QString(),
                                        Json::object(), Json::object(), 1, text(product, "cocina"),
                                        realFromText(JsonUtil::member(product, "precio_mayoreo")),
                                        realFromText(JsonUtil::member(product, "cantidad_mayoreo")), price,
                                        optionalText("producto_nombre_en"), optionalText("producto_nombre_pt"),
                                        JsonUtil::member(product, "escalas_mayoreo"), JsonUtil::member(product, "promocion"),
                                        offer.is_object() ? offer : Json());
    _productQuantities[productoId] += 1;
    HybridSessionService *hybrid = HybridSessionService::instance();
    if (hybrid->isActive)
        hybrid->syncHostAddProduct(productoId, price.value_or(0)); // the list price, not the offer's
    _rebuild();
    return true;
}

// ---------------------------------------------------------------- floating notices


void HomePage::_showFloating(const QString &text, QRgb background, int ms, int icon, bool twoLines)
{
    auto *notice = static_cast<FloatingNotice *>(_floating.data());
    // The notice floats over the window, not the screen: a barcode match
    // opens the product screen at once, and its notice stays in view over it.
    QWidget *host = window();
    if (notice->parentWidget() != host) {
        notice->setParent(host);
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    notice->background = Theme::color(background);
    notice->icon = icon;
    notice->boldFirstLine = twoLines;
    notice->setText(text);
    const QSize hint = notice->sizeHint();
    const QRect area = host == this ? rect() : QRect(mapTo(host, QPoint(0, 0)), size());
    const int w = qMin(hint.width(), area.width() - 48);
    notice->setGeometry(area.x() + (area.width() - w) / 2, area.bottom() + 1 - 85 - hint.height(), w, hint.height());
    notice->show();
    notice->raise();
    _floatingTimer->start(ms);
}

QString HomePage::floatingText() const { return _floating && _floating->isVisible() ? _floating->text() : QString(); }

void HomePage::_hideBottomNotice()
{
    if (Navigator *nav = Navigator::instance())
        if (auto *notice = nav->overlayLayer()->findChild<QLabel *>(QStringLiteral("notice"))) {
            notice->hide();
            notice->clear();
        }
}

// ---------------------------------------------------------------- barcode

void HomePage::_hideKeyboard() { QGuiApplication::inputMethod()->hide(); }

void HomePage::_setupBarcodeScanner()
{
    _barcodeField->installEventFilter(this);
    _barcodeDebounceTimer = new QTimer(this);
    _barcodeDebounceTimer->setSingleShot(true);
    _barcodeDebounceTimer->setTimerType(Qt::PreciseTimer);
    connect(_barcodeDebounceTimer, &QTimer::timeout, this, &HomePage::_onBarcodeTimer);
    connect(_barcodeField, &QLineEdit::textChanged, this, [this](const QString &text) {
        _barcodeDebounceTimer->stop();
        if (!text.isEmpty())
            _barcodeDebounceTimer->start(g_timings.barcodeQuiet);
    });
    connect(_barcodeField, &QLineEdit::returnPressed, this, [this] {
        if (_isTopmost()) {
            _hideKeyboard();
            _barcodeField->setFocus();
        }
    });
    connect(_barcodeField, &QLineEdit::editingFinished, this, [this] {
        if (_isTopmost())
            _hideKeyboard();
    });
}

void HomePage::_startKeyboardSuppression()
{
    _keyboardSuppressionTimer = new QTimer(this);
    _keyboardSuppressionTimer->setInterval(g_timings.keeperPeriod);
    connect(_keyboardSuppressionTimer, &QTimer::timeout, this, &HomePage::_keeperTick);
    _keyboardSuppressionTimer->start();
}

void HomePage::_keeperTick()
{
    if (!_isMounted() || !_isTopmost())
        return; // a screen or a dialog lies on top: leave the focus alone
    _hideKeyboard();
    if (!_barcodeField->hasFocus())
        _barcodeField->setFocus();
}

void HomePage::_onBarcodeTimer()
{
    const QString code = _barcodeField->text().trimmed();
    if (code.size() < 3)
        return; // too short for a code: the next characters join it
    _processBarcodeResult(code);
    _barcodeField->clear();
    _hideKeyboard();
    QPointer<HomePage> self(this);
    QTimer::singleShot(g_timings.refocusDelay, this, [self] {
        if (self && self->_isMounted()) {
            self->_barcodeField->setFocus();
            self->_hideKeyboard();
        }
    });
}

void HomePage::_processBarcodeResult(const QString &code)
{
    qDebug().noquote() << "Barcode scanned: " + code;
    _handleBarcodeForProduct(code);
}

void HomePage::_handleBarcodeForProduct(const QString &code)
{
    const QString wanted = code.trimmed();
    const Json *match = nullptr;
    QString matchCategory;
    for (const Json &c : _categorias) {
        if (!c.is_object() || !_isWithinTimeRange(JsonUtil::member(c, "categoria_rango")))
            continue;
        const Json &productos = JsonUtil::member(c, "productos");
        if (!productos.is_object())
            continue;
        for (const Json &p : productos) {
            if (!p.is_object() || !_isWithinTimeRange(JsonUtil::member(p, "producto_rango")))
                continue;
            const Json &codigo = JsonUtil::member(p, "producto_codigo");
            if (codigo.is_null())
                continue;
            if (JsonUtil::textForm(codigo).trimmed() == wanted) {
                match = &p;
                matchCategory = categoryName(c);
                break;
            }
        }
        if (match)
            break;
    }
    if (!match) {
        _showFloating(QStringLiteral("Producto no encontrado: ") + code, Theme::kNoticeRed, 3000, -1);
        return;
    }
    const Json product = *match;
    if (!_categoriaSeleccionada || *_categoriaSeleccionada != matchCategory) {
        _categoriaSeleccionada = matchCategory;
        _applyCategoryFilter(_categoriaSeleccionada);
        _rebuild();
    }
    const Json &name = JsonUtil::member(product, "producto_nombre");
    _showFloating(QStringLiteral("Producto:\n") + (name.is_null() ? QStringLiteral("null") : JsonUtil::textForm(name)) +
                      QStringLiteral(" - ") + formatPrice(JsonUtil::member(product, "producto_precio")),
                  Theme::kNoticeGreen, 2000, -1, true);
    _openProduct(product, matchCategory);
}

// ---------------------------------------------------------------- administrator entry

void HomePage::_handleLogoTap()
{
    _resetInactivityTimer();
    const QDateTime tap = now();
    // The count goes back to 0 when 3 s pass without a tap.
    if (_lastLogoTap && _lastLogoTap->msecsTo(tap) >= g_timings.logoTapWindow.count())
        _logoTapCount = 0;
    _lastLogoTap = tap;
    if (++_logoTapCount >= 5) {
        _logoTapCount = 0;
        _lastLogoTap.reset();
        _promptAdminPin();
    }
}

QCoro::Task<> HomePage::_promptAdminPin()
{
    _resetInactivityTimer();
    if (_adminOpen)
        co_return; // one prompt at a time
    _adminOpen = true;
    QPointer<HomePage> self(this);
    const bool granted = co_await AdminSettingsPage::promptAdminPin(this, _kioskAdminPin);
    if (!self)
        co_return;
    Navigator *nav = Navigator::instance();
    if (!granted || !_isMounted() || !nav) {
        _adminOpen = false;
        co_return;
    }
    co_await nav->push(new AdminSettingsPage(_cart));
    if (!self)
        co_return;
    _adminOpen = false;
    if (!_isMounted())
        co_return; // a save replaced the whole stack with a new ordering screen
    // Changed layout settings, a changed PIN and the catalogue take effect here.
    [](QPointer<HomePage> page) -> QCoro::Task<> {
        co_await page->_loadLocalLayoutSettings();
        if (page)
            co_await page->_refreshproducts();
    }(self);
}

QCoro::Task<> HomePage::_onLogoLongPress()
{
    _resetInactivityTimer();
    QPointer<HomePage> self(this);
    const RefreshOutcome outcome = co_await _refreshproducts();
    if (!self || !_isMounted())
        co_return;
    if (outcome == RefreshOutcome::Stored)
        Notices::success(QStringLiteral("Productos actualizados"), 4000);
    else if (outcome == RefreshOutcome::Failed)
        Notices::error(QStringLiteral("No se pudieron actualizar los productos"), 4000);
}

// ---------------------------------------------------------------- back to the video

QCoro::Task<> HomePage::_confirmarVolverAlVideo()
{
    _resetInactivityTimer();
    Navigator *nav = Navigator::instance();
    if (_cart->items.isEmpty()) {
        if (_isMounted() && nav)
            nav->pushAndRemoveAll(new WelcomePage);
        co_return;
    }
    if (_confirmOpen)
        co_return;
    _confirmOpen = true;
    auto &loc = KioskLocalization::instance();
    DialogCard::Look look;
    look.width = 520;
    look.radius = 20;
    look.titleStyle = QStringLiteral("font-size:18px; font-weight:700; color:#0F172A;");
    look.messageStyle = QStringLiteral("font-size:15px; color:#334155;");
    DialogCard::Card card = DialogCard::build(QStringLiteral("volverInicioDialog"), loc.tr(QStringLiteral("volver_inicio_titulo")),
                                              loc.tr(QStringLiteral("volver_inicio_mensaje")), look);
    card.title->setWordWrap(true);
    card.column->removeWidget(card.title);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new IconWidget(CardIcons::Icon::Warning, Theme::color(Theme::kNoticeOrange), 26));
    titleRow->addWidget(card.title, 1);
    card.column->insertLayout(0, titleRow);
    QPushButton *keep = DialogCard::textButton(loc.tr(QStringLiteral("continuar_pidiendo")), QStringLiteral("continuarPidiendo"));
    keep->setStyleSheet(keep->styleSheet() + QStringLiteral(" QPushButton { font-weight: 700; }"));
    QPushButton *cancel =
        DialogCard::filledButton(loc.tr(QStringLiteral("si_cancelar_pedido")), QStringLiteral("siCancelarPedido"),
                                 Theme::color(Theme::kNoticeDarkRed).name());
    card.addButtons({keep, cancel});
    auto *overlay = new ModalOverlay(card.box, /*dismissible=*/true);
    connect(keep, &QPushButton::clicked, overlay, [overlay] { overlay->done(false); });
    connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    QPointer<HomePage> self(this);
    const auto answer = co_await overlay->exec();
    if (!self)
        co_return;
    _confirmOpen = false;
    if (!answer || !answer->toBool() || !_isMounted())
        co_return;
    std::shared_ptr<Cart> cart = _cart;
    HybridSessionService *hybrid = HybridSessionService::instance();
    co_await hybrid->setStatus(QStringLiteral("cancelled"));
    hybrid->endSessionLocal();
    cart->clearCart();
    Storage::remove(QStringLiteral("servir_llevar"));
    Storage::remove(QStringLiteral("comprador"));
    if (self && _isMounted())
        if (Navigator *n = Navigator::instance())
            n->pushAndRemoveAll(new WelcomePage);
}

// ---------------------------------------------------------------- service mode

QCoro::Task<> HomePage::_loadServirLlevar()
{
    const auto stored = Storage::read(QStringLiteral("servir_llevar"));
    if (stored && _isMounted()) {
        _servirLlevar = *stored;
        _rebuild();
    }
    co_return;
}

QCoro::Task<> HomePage::_toggleServirLlevar()
{
    _resetInactivityTimer();
    const QString next = _servirLlevar == QLatin1String("para_llevar") ? QStringLiteral("comer aquí") : QStringLiteral("para_llevar");
    _servirLlevar = next;
    _rebuild();
    if (!Storage::write(QStringLiteral("servir_llevar"), next))
        qDebug().noquote() << "[HomePage] No se pudo guardar servir_llevar";
    if (!_isMounted())
        co_return;
    _hideBottomNotice();
    if (next == QLatin1String("para_llevar"))
        _showFloating(QStringLiteral("Modalidad cambiada: Para Llevar"), Theme::kOrderTakeAwayIcon, 1500, int(CardIcons::Icon::Bag));
    else
        _showFloating(QStringLiteral("Modalidad cambiada: Comer en el Local"), Theme::kOrderDineInIcon, 1500,
                      int(CardIcons::Icon::Cutlery));
    co_return;
}

// ---------------------------------------------------------------- idle and group order

void HomePage::_resetInactivityTimer()
{
    if (!_isMounted())
        return;
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

QCoro::Task<> HomePage::_activarSesionHibrida()
{
    _resetInactivityTimer();
    QPointer<HomePage> self(this);
    auto activity = [self] {
        if (self)
            self->_resetInactivityTimer();
    };
    const QString type = _servirLlevar == QLatin1String("para_llevar") ? QStringLiteral("llevar") : QStringLiteral("servir");
    const bool started = co_await HybridSessionService::instance()->startSession(_cart, activity, type);
    if (!self || !_isMounted())
        co_return;
    if (started)
        showHybridQrModal(this);
    else
        Notices::warning(QStringLiteral("No se pudo activar el pedido grupal. Revisa la conexión."), 4000);
}

// ---------------------------------------------------------------- navigation

void HomePage::_openProduct(const Json &product, const std::optional<QString> &category)
{
    if (Navigator *nav = Navigator::instance(); nav && _isMounted())
        nav->push(new ProductDetailScreen(product, _cart, _config, category));
}

void HomePage::_openCart()
{
    _resetInactivityTimer();
    // Coming back is handled by _onTopChanged, however the cart screen closes.
    if (Navigator *nav = Navigator::instance(); nav && _isMounted())
        nav->push(new CartScreen(_cart));
}

void HomePage::_onTopChanged(QWidget *top)
{
    const bool isTop = top == this;
    if (isTop && !_wasTop) {
        // Whatever closed above (cart, product, administrator screen, or a
        // screen replaced from further up), the cart and the service mode
        // may have changed there: redraw from them.
        _loadServirLlevar();
        _rebuild();
        QPointer<HomePage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->_isTopmost())
                self->_barcodeField->setFocus();
        });
    }
    _wasTop = isTop;
}

void HomePage::_onCategoryTapped(const QString &name)
{
    _resetInactivityTimer();
    _categoriaSeleccionada = name;
    _applyCategoryFilter(_categoriaSeleccionada);
    _rebuild();
}

void HomePage::_onCardTapped(int row, bool quickAdd)
{
    const Json product = _productModel->product(row);
    if (quickAdd) {
        _quickAddProduct(product);
        return;
    }
    _resetInactivityTimer();
    if (CardFlags::of(product).soldOut) {
        Notices::show(QStringLiteral("Este producto se encuentra agotado"), Notices::Kind::Warning, 1000);
        return;
    }
    _openProduct(product, _categoriaSeleccionada);
}
