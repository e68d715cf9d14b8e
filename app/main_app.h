#pragma once
// The root of the application: runs the start-up sequence and then builds the
// screen tree (the two root notifiers and the navigator with the login screen)
// inside the host's content area.
#include <QCoroTask>
#include <QObject>
#include <QPointer>

class QWidget;
class Navigator;
class InactivityTimerProvider;
class ProductProviderDelayed;

class MainApp : public QObject
{
    Q_OBJECT
public:
    // Starts the start-up sequence without waiting; the root appears in
    // contentArea when it is done. The host's entry: contentArea's window is
    // the kiosk's window, and a configured kiosk loads the video player's
    // back end after the first frame.
    static void start(QWidget *contentArea);
    // The running sequence, for tests that need to wait for the root.
    static QCoro::Task<> run(QWidget *contentArea);
    // The start-up's settling of what earlier runs left undone, in its
    // order: the sale queue scheduled (its first run at its first tick),
    // what a kill left owed to the printers and cash confirmations, the
    // payments left open with a peer, a card sale without its outcome told
    // to staff. Completes once the owed prints had their first tries and the
    // open payments are settled; run() goes on without waiting for it.
    static QCoro::Task<> settleEarlierRuns();

    // The root alone (the navigator with the login screen) in contentArea.
    static Navigator *buildRoot(QWidget *contentArea);
    // Registers the display fonts from the assets and makes Poppins the
    // application's font. The root does it before its first screen; once is
    // enough, more is harmless.
    static void loadFonts();

    // The window's navigator (the application's navigator key).
    static Navigator *navigatorKey();
    // The two notifiers the root provides to every screen; created on first
    // use and kept for the whole process.
    static InactivityTimerProvider *inactivityTimerProvider();
    static ProductProviderDelayed *productProvider();
};
