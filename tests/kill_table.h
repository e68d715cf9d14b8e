#pragma once
// Rows of orders whose kiosk process is killed for real (see
// fakes/kill_run.h): a route, the moment of the kill, and what must come of
// it after the next start, judged on the peers' records and the store:
//  - an approved charge is registered as paid exactly once, with the
//    order's total and lines; nothing unpaid is registered as paid; a
//    counter order is registered once, never as paid;
//  - the sale queue is empty and nothing is left open with a peer, except a
//    cloud start that never named its charge (held for staff);
//  - one receipt with the order's lines and total, and every kitchen
//    station got its own lines once, once an order is paid (none before);
//    where the kill may fall between a printer taking its job and the store
//    recording it (the rows at a first print job or kitchen ticket), that
//    job may print a second time;
//  - the terminal took one sale request and one ACK; the cloud service
//    approved one charge and has none open; the cash machine was never
//    asked back a paid sale, and was asked back one that may have taken
//    money; a paid cash sale reached the backend's confirmation once.
#include "kill_run.h"
#include "offline_sync_service.h"
#include "pago_page.h"
#include "services/cash_machine_middleware.h"
#include "services/open_payments.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace KillTable {

using KRoute = KillRun::Route;
using Moment = KillRun::Moment;

struct Row
{
    KillRun::Plan plan;
    bool charged = false; // the charge is approved (the counter charges nothing)
    bool held = false;    // a cloud start held for staff
    // The kill may fall between a printer taking a job and the store
    // recording it: that job may print again at the next start.
    bool printRace() const { return plan.moment == Moment::FirstPrintJob || plan.moment == Moment::FirstKitchenTicket; }
};

inline void row(const char *title, KRoute route, Moment moment, bool charged, bool held = false)
{
    Row r;
    r.plan.route = route;
    r.plan.moment = moment;
    r.plan.holdReply = true;
    r.charged = charged;
    r.held = held;
    QTest::newRow(title) << r;
}

// The bar's printer is switched on only after the kill, which lands while
// the bar's ticket waits for a retry: the next start prints it, and only it.
inline void lateBarRow(const char *title, KRoute route)
{
    Row r;
    r.plan.route = route;
    r.plan.moment = Moment::KitchenRetry;
    r.plan.barLate = true;
    r.charged = true;
    QTest::newRow(title) << r;
}

// The order's paid registration waits in the queue; the start's queue run is killed.
inline void queuedRow(const char *title, KRoute route)
{
    Row r;
    r.plan.route = route;
    r.plan.queued = true;
    r.charged = route != KRoute::Counter;
    QTest::newRow(title) << r;
}

inline bool emptyList(const QString &stored)
{
    const std::optional<Json> v = JsonUtil::parse(stored);
    return stored.isEmpty() || (v && v->is_array() && v->empty());
}

// Runs the row and judges it; the run's folder (store, logs) is kept when it fails.
inline void runAndJudge(const Row &row, KillRun::Outcome *outcome = nullptr)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    dir.setAutoRemove(false);
    const KillRun::Outcome o = KillRun::run(row.plan, dir.path());
    if (outcome)
        *outcome = o;
    const QByteArray logs = QStringLiteral(" (logs in %1)").arg(dir.path()).toUtf8();
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error + QString::fromUtf8(logs)));
    QVERIFY2(o.killed, "the process ended before the kill");
    const KRoute route = row.plan.route;
    const bool counter = route == KRoute::Counter;

    // ---- the backend's books ----
    const QList<KillRun::Sale> paid = o.withEstado(VentaEstado::Pagada);
    const QList<KillRun::Sale> atCounter = o.withEstado(VentaEstado::PagoEnCaja);
    QVERIFY2(paid.size() == (row.charged ? 1 : 0), logs + " paid sales: " + QByteArray::number(paid.size()));
    if (counter) {
        // A counter registration carries no sale id: a copy the queue
        // resends after a kill took its answer is a second sale for the backend.
        if (row.plan.queued || row.plan.moment == Moment::PaidQueued)
            QEXPECT_FAIL("", "a counter registration carries no id that tells its copies apart", Continue);
        QCOMPARE(atCounter.size(), 1);
        QVERIFY(!atCounter.isEmpty());
    } else {
        QCOMPARE(atCounter.size(), 0);
        QVERIFY2(o.paidNamesSale, "a paid registration did not name its sale");
    }
    const Json detalle = KillRun::orderDetalle();
    for (const KillRun::Sale &s : paid + atCounter) {
        QCOMPARE(JsonUtil::readInt(JsonUtil::member(s.body, "total")), std::optional<long long>(KillRun::kAmount));
        QCOMPARE(JsonUtil::dump(JsonUtil::member(s.body, "detalle")), JsonUtil::dump(detalle));
    }

    // ---- the store after the start ----
    QVERIFY2(emptyList(o.store.value(OfflineSyncService::kQueueKey)), "sales left in the queue" + logs);
    QVERIFY2(!o.store.contains(CardPaymentFlow::kSaleRecordKey), "a card sale is still recorded as under way" + logs);
    QVERIFY2(!o.store.contains(CashSaleJournal::kKey), "a cash sale left open" + logs);
    if (row.held) {
        const std::optional<Json> kept = JsonUtil::parse(o.store.value(OpenPayments::kCloudKey));
        QVERIFY2(kept && kept->is_array() && kept->size() == 1, "the held start is not kept" + logs);
        QCOMPARE(JsonUtil::member((*kept)[0], "held"), Json(true));
        QCOMPARE(JsonUtil::member((*kept)[0], "trace_id"), Json(""));
        QCOMPARE(JsonUtil::readInt(JsonUtil::member((*kept)[0], "monto")), std::optional<long long>(KillRun::kAmount));
        QVERIFY2(!o.staffLines.filter(QStringLiteral("Cobro en la nube sin resultado")).isEmpty(), "staff were not told" + logs);
    } else {
        QVERIFY2(emptyList(o.store.value(OpenPayments::kCloudKey)), "a cloud charge is still kept" + logs);
    }

    // ---- the other peers' books ----
    if (route == KRoute::Card && row.charged) {
        QCOMPARE(o.saleRequests, 1);
        QCOMPARE(o.terminalAcks, 1);
    }
    if (route == KRoute::Cloud) {
        QCOMPARE(o.approvedCharges, row.charged ? 1 : 0);
        QCOMPARE(o.openCharges, 0);
    }
    if (route == KRoute::CashMachine) {
        QCOMPARE(QSet<QString>(o.cashSales.begin(), o.cashSales.end()).size(), o.cashSales.size());
        if (row.charged)
            QCOMPARE(o.cashRefunds.size(), 0);
        else if (!o.cashSales.isEmpty())
            QVERIFY2(!o.cashRefunds.isEmpty(), "a sale that may have taken money was never asked back" + logs);
        for (const QString &op : o.cashRefunds)
            QVERIFY2(o.cashSales.contains(op), qPrintable(QStringLiteral("a refund for an unknown sale ") + op));
        // None of the rows kills between the backend taking the
        // confirmation and the store recording it: one, never a resend.
        QCOMPARE(o.confirmations, row.charged ? 1 : 0);
    }

    // ---- what was printed ----
    const bool printed = row.charged || counter;
    const int receiptsAtMost = printed ? (row.plan.moment == Moment::FirstPrintJob ? 2 : 1) : 0;
    QVERIFY2(o.receipts >= (printed ? 1 : 0) && o.receipts <= receiptsAtMost,
        logs + " receipts: " + QByteArray::number(o.receipts));
    if (printed) {
        const QString &text = o.receiptTexts.first();
        QVERIFY2(text.contains(QStringLiteral("Hamburguesa Doble")) && text.contains(QStringLiteral("Limonada Menta")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("$%1").arg(KillRun::kAmount)), qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("PENDIENTE DE COBRO EN CAJA")), counter);
    }
    if (row.charged) {
        // The kitchen's tickets are how a paid order gets made: each station its own lines.
        QVERIFY2(!o.kitchenMissing(),
            logs + " kitchen tickets: " + QByteArray::number(o.kitchenTexts.size()) + ", bar: "
                + QByteArray::number(o.barTexts.size()));
        for (const QString &t : o.kitchenTexts)
            QVERIFY(t.contains(QStringLiteral("Hamburguesa Doble")) && !t.contains(QStringLiteral("Limonada Menta")));
        for (const QString &t : o.barTexts)
            QVERIFY(t.contains(QStringLiteral("Limonada Menta")) && !t.contains(QStringLiteral("Hamburguesa Doble")));
        if (!row.printRace())
            QVERIFY2(!o.kitchenTwice(),
                logs + " kitchen tickets: " + QByteArray::number(o.kitchenTexts.size()) + ", bar: "
                    + QByteArray::number(o.barTexts.size()));
    } else {
        QCOMPARE(o.kitchenTickets, 0);
    }
    if (row.plan.barLate)
        QVERIFY2(!o.staffLines.filter(QStringLiteral("sin terminar de imprimir")).isEmpty(), "staff were not told" + logs);
    if (!QTest::currentTestFailed())
        dir.setAutoRemove(true);
}

} // namespace KillTable

Q_DECLARE_METATYPE(KillTable::Row)
