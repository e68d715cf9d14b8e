/*
 * Writes a JSON description of the visible widgets to a file whenever it changes, so that an
 * outside program can find and tap them. A timer calls writeNow, which compares a fresh snapshot
 * with the last one and replaces the file only when they differ. snapshot walks each visible
 * top-level window through describe, which records places in global coordinates. Once a Navigator
 * exists, its change of top screen triggers a write as well.
 */
#include "ui_probe.h"

#include "navigator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace UiProbeDetail {

using PJson = nlohmann::ordered_json;

// Climbs from hit through its parents, so a hit on target or on anything inside it counts. A null
// hit gives false.
bool coveredBy(const QWidget *hit, const QWidget *target)
{
    for (const QWidget *w = hit; w; w = w->parentWidget())
        if (w == target)
            return true;
    return false;
}

QString ownText(const QWidget *w)
{
    // Buttons and labels only: a line edit holds what a customer typed.
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (const auto *l = qobject_cast<const QLabel *>(w))
        return l->text().left(200);
    if (const auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    return {};
}

// The visible rows of a list (a combo box's open list among them), each with
// its text and global place, so that a row can be tapped by its text.
void listRows(const QAbstractItemView *view, PJson &item)
{
    // Takes column 0 of the first 200 rows under the view's root. A row that is partly scrolled
    // out is listed with its full rectangle, so its centre may lie outside the viewport.
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    PJson rows = PJson::array();
    const QRect visible = view->viewport()->rect();
    for (int r = 0; r < model->rowCount(view->rootIndex()) && r < 200; ++r) {
        const QModelIndex index = model->index(r, 0, view->rootIndex());
        const QRect rect = view->visualRect(index);
        if (!rect.isValid() || !visible.intersects(rect))
            continue;
        const QPoint topLeft = view->viewport()->mapToGlobal(rect.topLeft());
        rows.push_back(PJson{{"text", index.data().toString().toStdString()},
                             {"x", topLeft.x()},
                             {"y", topLeft.y()},
                             {"w", rect.width()},
                             {"h", rect.height()}});
    }
    item["rows"] = std::move(rows);
}

// Adds w and then its descendants, parents before children. Only named widgets, buttons and item
// views get an entry; an unnamed container is passed over but its children are still visited.
void describe(QWidget *window, QWidget *w, PJson &out)
{
    const auto *view = qobject_cast<const QAbstractItemView *>(w);
    const bool isButton = qobject_cast<QAbstractButton *>(w) != nullptr;
    if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
        return; // nor its children: a hidden parent hides them
    if (!w->objectName().isEmpty() || isButton || view) {
        const QPoint topLeft = w->mapToGlobal(QPoint(0, 0));
        // The widget that lies at w's centre within this window. If a sibling covers that point,
        // the climb from it does not reach w and "hit" is false. Other top-level windows are not
        // considered.
        const QWidget *atCentre = window->childAt(w->mapTo(window, w->rect().center()));
        PJson item = PJson::object();
        item["name"] = w->objectName().toStdString();
        item["class"] = w->metaObject()->className();
        item["x"] = topLeft.x();
        item["y"] = topLeft.y();
        item["w"] = w->width();
        item["h"] = w->height();
        item["hit"] = w == window || coveredBy(atCentre, w);
        const QString text = ownText(w);
        if (!text.isEmpty())
            item["text"] = text.toStdString();
        if (view)
            listRows(view, item);
        out.push_back(std::move(item));
    }
    for (QObject *child : w->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow())
            describe(window, cw, out);
}

} // namespace UiProbeDetail

// Returns null when the variable is unset or empty, so no timer runs. Otherwise the probe belongs
// to parent.
UiProbe *UiProbe::startFromEnvironment(QObject *parent)
{
    const QString path = qEnvironmentVariable("ORVANTA_UI_PROBE");
    if (path.isEmpty())
        return nullptr;
    qDebug() << "[UiProbe] writing the visible widgets to" << path;
    return new UiProbe(path, kPeriodMs, parent);
}

UiProbe::UiProbe(QString path, int periodMs, QObject *parent) : QObject(parent), _path(std::move(path))
{
    _timer = new QTimer(this);
    _timer->setInterval(periodMs);
    connect(_timer, &QTimer::timeout, this, [this] {
        writeNow();
        // A change of screen is written at once, not a period later.
        Navigator *nav = Navigator::instance();
        // The Navigator may not exist yet when the probe is built, so each tick looks for it.
        // _followed prevents a second connection to the same one. The zero timer puts the write
        // off until control is back in the event loop, after the code that changed the screen has
        // returned.
        if (nav && nav != _followed) {
            _followed = nav;
            connect(nav, &Navigator::topChanged, this, [this] { QTimer::singleShot(0, this, [this] { writeNow(); }); });
        }
    });
    _timer->start();
}

// Equal screens must give equal bytes, since writeNow compares them; hence the constant number
// here. The ordered JSON type keeps "seq" first, where writeNow replaces it.
QByteArray UiProbe::snapshot() const
{
    using UiProbeDetail::PJson;
    PJson widgets = PJson::array();
    QString screen;
    if (Navigator *nav = Navigator::instance(); nav && nav->top())
        screen = nav->top()->objectName();
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            UiProbeDetail::describe(window, window, widgets);
    PJson doc = PJson::object();
    doc["seq"] = 0; // filled in by writeNow
    doc["screen"] = screen.toStdString();
    doc["widgets"] = std::move(widgets);
    // Invalid UTF-8 in a text is replaced; the default handler would throw.
    return QByteArray::fromStdString(doc.dump(-1, ' ', false, PJson::error_handler_t::replace));
}

bool UiProbe::writeNow()
{
    QByteArray body = snapshot();
    if (body == _last)
        return true; // nothing moved: the file already says this
    _last = body;
    // The document begins {"seq":0 (its first member): number this version.
    body = "{\"seq\":" + QByteArray::number(++_seq) + body.mid(8);
    // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old
    // document or the new one, not half of one.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(body);
    file.write("\n");
    // Pushes the buffered bytes out so that a write error shows before the commit; on an error the
    // previous file stays in place.
    file.flush();
    if (file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
