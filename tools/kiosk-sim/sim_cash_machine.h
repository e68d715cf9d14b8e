#pragma once
// The simulator's cash recycler: the fake middleware over TLS (the test
// authority's certificate for 127.0.0.1), offered to the demo's second
// branch ("Sucursal Demo Costanera"), whose configuration sends the customer to
// the cash machine; the first branch keeps paying at the counter. Notes are
// fed from the simulator's console:
//   1 2 5 0   put in 1000, 2000, 5000 or 10000 pesos
//   r         the machine refuses the sale under way
#include <QObject>
#include <QString>

class FakeBackend;
class FakeCashMiddleware;

class SimCashMachine : public QObject
{
public:
    static inline const char *kUser = "demo-caja";
    static inline const char *kPassword = "demo-caja-1";
    static constexpr long long kCashBranch = 2;

    explicit SimCashMachine(FakeBackend &backend, QObject *parent = nullptr);
    bool start();
    quint16 port() const;
    // A console key; false when it is not one of the cash machine's.
    bool key(char k);
    // Names the middleware's authority in the kiosk's store at dir (the demo's own store).
    bool presetStore(const QString &dir) const;
    static void printHelp();

private:
    void _publish();

    FakeBackend &_backend;
    FakeCashMiddleware *_machine = nullptr;
    long long _due = 0;
    long long _in = 0;
    bool _selling = false;
    bool _refused = false;
};
