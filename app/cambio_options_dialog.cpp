#include "cambio_options_dialog.h"

#include "platform/navigator.h"
#include "platform/price_format.h"
#include "product_selection.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_parts.h"
#include "widgets/touch_scroll.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QPointer<CambioOptionsDialog> g_current;

QString kt(const char *key)
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

// One option: its name at the left and its price at the right; a tick box
// (multiple choice) or a framed box that turns green (single choice).
class OptionRow : public QAbstractButton
{
public:
    OptionRow(const QString &name, const QString &price, bool multiple, QWidget *parent = nullptr)
        : QAbstractButton(parent), _price(price), _multiple(multiple)
    {
        setText(name);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(18);
        setFont(f);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setChosen(bool chosen)
    {
        if (chosen != _chosen) {
            _chosen = chosen;
            update();
        }
    }
    bool isChosen() const { return _chosen; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        const int h = _multiple ? qMax(56, fm.height() + 24) : fm.height() + 2 * 10 + 2 * 5;
        return {fm.horizontalAdvance(text()) + fm.horizontalAdvance(_price) + 120, h};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font());
        if (_multiple) {
            if (isDown())
                p.fillRect(rect(), QColor(0, 0, 0, 14));
            const int box = 22;
            const QRectF tick(width() - 16 - box, (height() - box) / 2.0, box, box);
            const QRect text(16, 0, int(tick.left()) - 32, height());
            p.setPen(Qt::black);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font()).elidedText(this->text(), Qt::ElideRight, text.width() - 120));
            p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, _price);
            const QColor accent = Theme::color(Theme::kPickerTick);
            if (_chosen) {
                p.setPen(Qt::NoPen);
                p.setBrush(accent);
                p.drawRoundedRect(tick, 3, 3);
                p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({tick.topLeft() + QPointF(5, 11.5), tick.topLeft() + QPointF(9.5, 16),
                    tick.topLeft() + QPointF(17, 7)}));
            } else {
                p.setPen(QPen(QColor::fromRgba(0x8A000000), 2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(tick.adjusted(1, 1, -1, -1), 2, 2);
            }
            return;
        }
        const QRectF frame = QRectF(rect()).adjusted(0.75, 5.75, -0.75, -5.75);
        p.setPen(QPen(_chosen ? Theme::color(Theme::kPickerChosenFrame) : Theme::color(Theme::kPickerFrame), 1.5));
        p.setBrush(_chosen ? Theme::color(Theme::kPickerChosenFill)
                           : (isDown() ? QColor(0, 0, 0, 14) : QColor(Qt::transparent)));
        p.drawRoundedRect(frame, 8, 8);
        const QRect text = frame.toRect().adjusted(10, 0, -10, 0);
        p.setPen(Qt::black);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font()).elidedText(this->text(), Qt::ElideRight, text.width() - 120));
        p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, _price);
    }

private:
    QString _price;
    bool _multiple;
    bool _chosen = false;
};

} // namespace

CambioOptionsDialog::CambioOptionsDialog(QString groupName, Json options, const Json &selections,
    SelectedCallback onSelected, ClearCallback onClear, Json groupDef, QWidget *parent)
    : QWidget(parent),
      _groupName(std::move(groupName)),
      _options(std::move(options)),
      _onSelected(std::move(onSelected)),
      _onClear(std::move(onClear)),
      _groupDef(std::move(groupDef))
{
    setObjectName(QStringLiteral("cambioOptionsDialog"));
    qDebug().noquote() << "[CambioOptionsDialog] grupo:" << JsonUtil::dump(_groupDef);
    _isMultiSelect = ProductSelection::isMultiple(_groupDef);
    const Json &stored = JsonUtil::member(selections, _groupName.toStdString().c_str());
    if (_isMultiSelect) {
        if (stored.is_array())
            _selectedOption = stored;
        else if (stored.is_string() && !stored.get_ref<const std::string &>().empty())
            _selectedOption = Json::array({stored});
        else
            _selectedOption = Json::array();
    } else {
        _selectedOption = stored;
    }
    _build();
    _redraw();
}

QString CambioOptionsDialog::formatPrice(const Json &value)
{
    if (value.is_number() || value.is_string())
        return PriceFormat::format(JsonUtil::readNumber(value).value_or(0));
    return PriceFormat::format(0);
}

CambioOptionsDialog *CambioOptionsDialog::current()
{
    return g_current && g_current->isOpen() ? g_current.data() : nullptr;
}

void CambioOptionsDialog::_build()
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(0);

    auto *title = new QLabel(_isMultiSelect ? kt("seleccione_opciones") : kt("seleccione_una_opcion"));
    title->setObjectName(QStringLiteral("cambioTitle"));
    title->setWordWrap(true);
    title->setFont(ProductParts::pixelFont(24));
    ProductParts::setInk(title, Qt::black);
    col->addWidget(title);
    col->addSpacing(14);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("cambioScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // scrolled by finger
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("cambioList"));
    list->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    int index = 0;
    for (const Json &option : _options.is_array() ? _options : Json::array()) {
        if (!option.is_object()) {
            // Not an option: an empty row keeps the list's places.
            auto *empty = new QWidget;
            empty->setFixedHeight(0);
            rows->addWidget(empty);
            ++index;
            continue;
        }
        const QString name = option.contains("nombre") && !option.at("nombre").is_null()
            ? JsonUtil::textForm(option.at("nombre"))
            : QStringLiteral("Sin nombre");
        const QString price = formatPrice(option.contains("precio") ? option.at("precio") : Json(0));
        auto *row = new OptionRow(name, price, _isMultiSelect);
        row->setObjectName(QStringLiteral("cambioOption_%1").arg(index));
        const int at = int(_rows.size());
        connect(row, &QAbstractButton::clicked, this, [this, at] { _onRow(at); });
        rows->addWidget(row);
        _rows << row;
        _rowNames << name;
        ++index;
    }
    rows->addStretch();
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    TouchScroll::enable(scroll);
    col->addWidget(scroll, 1);
    col->addSpacing(20);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    auto button = [](const QString &text, QRgb fill) {
        ProductParts::FlatButton::Look look;
        look.fill = Theme::color(fill);
        look.radius = 4;
        look.ink = Qt::white;
        look.padding = QMargins(20, 10, 20, 10);
        auto *b = new ProductParts::FlatButton(text, look);
        b->setFont(ProductParts::pixelFont(17));
        b->setMinimumSize(180, 40);
        return b;
    };
    _clearButton = button(kt("limpiar"), Theme::kPickerClear);
    _clearButton->setObjectName(QStringLiteral("cambioClear"));
    _closeButton = button(_isMultiSelect ? kt("aplicar") : kt("cerrar"), Theme::kPickerApply);
    _closeButton->setObjectName(QStringLiteral("cambioApply"));
    buttons->addWidget(_clearButton);
    buttons->addWidget(_closeButton);
    col->addLayout(buttons);

    connect(_clearButton, &QPushButton::clicked, this, [this] {
        _selectedOption = _isMultiSelect ? Json::array() : Json();
        _redraw();
        if (_onClear)
            _onClear();
    });
    connect(_closeButton, &QPushButton::clicked, this, [this] {
        QPointer self(this);
        if (_isMultiSelect && _onSelected)
            _onSelected(_groupName, _selectedOption);
        if (self)
            closeDialog();
    });
}

void CambioOptionsDialog::_onRow(int index)
{
    if (index < 0 || index >= _rowNames.size())
        return;
    const Json name = _rowNames.at(index).toStdString();
    if (_isMultiSelect) {
        // Ticks keep their order; unticking takes the name's first place out.
        auto found = std::find(_selectedOption.begin(), _selectedOption.end(), name);
        if (found != _selectedOption.end())
            _selectedOption.erase(found);
        else
            _selectedOption.push_back(name);
        _redraw();
        return;
    }
    _selectedOption = name;
    _redraw();
    if (_onSelected)
        _onSelected(_groupName, name);
}

void CambioOptionsDialog::_redraw()
{
    for (int i = 0; i < _rows.size(); ++i) {
        const Json name = _rowNames.at(i).toStdString();
        const bool chosen = _isMultiSelect
            ? std::find(_selectedOption.begin(), _selectedOption.end(), name) != _selectedOption.end()
            : _selectedOption == name;
        static_cast<OptionRow *>(_rows.at(i))->setChosen(chosen);
    }
}

void CambioOptionsDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

QCoro::Task<> CambioOptionsDialog::present()
{
    auto *overlay = new ModalOverlay(this, /*dismissible=*/true);
    _overlay = overlay;
    g_current = this;
    if (QWidget *layer = overlay->parentWidget()) {
        setFixedWidth(qBound(320, layer->width() - 80, 620));
        // As tall as its rows want, and no taller than the window allows (then
        // the rows scroll).
        layout()->activate();
        auto *scroll = findChild<QScrollArea *>(QStringLiteral("cambioScroll"));
        const int wanted
            = layout()->totalSizeHint().height() - scroll->sizeHint().height() + scroll->widget()->sizeHint().height();
        setFixedHeight(qBound(160, wanted, qMax(160, layer->height() - 80)));
    }
    co_await overlay->exec();
}

void CambioOptionsDialog::closeDialog()
{
    if (_overlay && !_overlay->isDone())
        _overlay->done(QVariant());
}

bool CambioOptionsDialog::isOpen() const
{
    return _overlay && !_overlay->isDone();
}
