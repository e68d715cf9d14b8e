#pragma once
// A development aid for driving the kiosk from outside (scripts/demo-check):
// while enabled it keeps a JSON file describing where the visible widgets are
// on the screen, so that a script with real pointer input can tap a widget by
// its objectName instead of by coordinates that drift with every layout change.
//
// It is enabled only by the environment variable ORVANTA_UI_PROBE=<file>; a
// kiosk started without it never creates the probe. The file is written
// whole and renamed into place, so a reader never sees half of it:
//   {"seq": n, "screen": "<objectName of the navigator's top screen>",
//    "widgets": [{"name", "class", "x", "y", "w", "h", "hit", "text"}, ...]}
// Geometry is global (screen) pixels. "hit" is true when a tap at the
// widget's centre reaches the widget (or one of its children), i.e. nothing
// covers it. "text" is a button's or label's own text (a combo box's current
// choice); what people type into fields is never written. A list (a combo
// box's open list, the product grid) adds "rows": its visible rows, each with
// its "text" and global "x", "y", "w", "h", since they are not widgets.
#include "app_export.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

class APP_EXPORT UiProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 250;

    // Starts the probe when ORVANTA_UI_PROBE names a file; nullptr otherwise.
    static UiProbe *startFromEnvironment(QObject *parent);

    UiProbe(QString path, int periodMs, QObject *parent = nullptr);

    // The description of the application's visible windows, as written.
    QByteArray snapshot() const;
    // Writes the file now; false when it cannot be written.
    bool writeNow();
    QString path() const { return _path; }

private:
    QString _path;
    QTimer *_timer = nullptr;
    quint64 _seq = 0;
    QByteArray _last;
    QPointer<QObject> _followed; // the navigator whose changes of screen are written at once
};
