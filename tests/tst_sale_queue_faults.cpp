// The sale queue under faults, counted: a few hundred paid sales registered
// by a kiosk process that is killed with SIGKILL at random moments and started
// again, against a backend that answers at random with 500, a web page with
// status 200, a dropped connection or no answer at all (some of them after it
// kept the sale), while the store refuses every write for short spells. Every
// sale whose registration said "registered" or "queued" reaches the backend
// at least once, and so does every sale under way at a kill that was queued
// before its first attempt; the most copies one sale got is reported.
// ORVANTA_FAULTS_SEED picks another run; ORVANTA_FAULTS_KEEP keeps the store
// and the kiosk processes' logs.
#include "sale_queue_fault_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

class TstSaleQueueFaults : public QObject
{
    Q_OBJECT
private slots:
    void everyKeptSaleArrives();
};

void TstSaleQueueFaults::everyKeptSaleArrives()
{
    const quint32 seed = qEnvironmentVariableIsSet("ORVANTA_FAULTS_SEED") ? quint32(qEnvironmentVariableIntValue("ORVANTA_FAULTS_SEED"))
                                                                          : 20260305u;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (qEnvironmentVariableIsSet("ORVANTA_FAULTS_KEEP")) {
        dir.setAutoRemove(false);
        qInfo().noquote() << "store and logs in" << dir.path();
    }
    const SaleQueueFaultRun::Figures f = SaleQueueFaultRun::run(300, seed, dir.path());
    qInfo().noquote() << f.summary();
    QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
    QVERIFY2(f.lostKept.isEmpty(), qPrintable(QStringLiteral("kept but never arrived: ") + f.lostKept.join(u' ')));
    QVERIFY2(f.lostInFlight.isEmpty(),
             qPrintable(QStringLiteral("queued, under way at a kill, never arrived: ") + f.lostInFlight.join(u' ')));
    QVERIFY2(f.unmade.isEmpty(), qPrintable(QStringLiteral("never made: ") + f.unmade.join(u' ')));
    QVERIFY(f.kills > 0);
    QVERIFY(f.faultCount() > 0);
    QVERIFY(f.storeFullSpells > 0);
}

int main(int argc, char **argv)
{
    if (SaleQueueFaultRun::isChild())
        return SaleQueueFaultRun::childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TstSaleQueueFaults tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sale_queue_faults.moc"
