#pragma once
// The kiosk's identity, its enrolment with the backend, and the 5 s heartbeat
// through which the backend also orders printer tests and kitchen prints.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>

class StoreChange;

class DeviceService : public QObject
{
    Q_OBJECT
public:
    static DeviceService &instance();

    static constexpr std::chrono::milliseconds kHeartbeatInterval{5000};
    static constexpr std::chrono::milliseconds kHeartbeatTimeout{8000};
    static constexpr std::chrono::milliseconds kRegisterTimeout{15000};
    static constexpr std::chrono::milliseconds kPrinterTestResultTimeout{8000};
    static constexpr const char *kAppVersion = "1.0.15+16";
    static constexpr const char *kDefaultDeviceName = "Tótem Autoservicio";

    // The stored "device_uuid"; a new random version-4 UUID is made and
    // stored the first time (or after the store was wiped).
    QString getOrCreateUuid();
    // Enrols the kiosk under a name and a branch; false with lastError() set
    // on refusal or failure. Every outcome re-arms the heartbeat. With a
    // change given, the enrolment's keys ("device_id", "device_nombre",
    // "device_tipo") are added to it instead of being written, so that the
    // caller stores them together with the rest of its setup, or not at all.
    QCoro::Task<bool> registrarDispositivo(QString nombre, int sucursalId, StoreChange *deferred = nullptr);
    std::optional<QString> lastError() const { return _lastError; }

    // (Re)arms the periodic heartbeat; the first beat comes one period later.
    void startHeartbeat();
    bool heartbeatRunning() const { return _heartbeat.isActive(); }

    std::optional<QString> getDeviceNombre() const;
    std::optional<QString> getPosTerminalId() const;

    // One beat. Ticks start it without waiting, so slow beats overlap.
    QCoro::Task<> _ejecutarCicloHeartbeat();

    static QString _generateUuidV4();
    // The beat's body (exposed for tests of its fields).
    Json _buildHeartbeatRequest(const QString &uuid) const;

    // Seams for tests.
    void setHeartbeatInterval(std::chrono::milliseconds interval);
    void setHeartbeatTimeout(std::chrono::milliseconds timeout) { _heartbeatTimeout = timeout; }
    // Forgets the jobs already run (their ids are kept so that a job the
    // backend sends again is not run twice).
    void resetSeenJobs();
    // Kitchen prints from the heartbeat that are printing right now.
    int kitchenJobsRunning() const { return int(_runningJobs.size()); }

signals:
    // After each beat's reply has been handled (tests wait on it).
    void heartbeatFinished(int status);

private:
    DeviceService();
    QCoro::Task<> _procesarOrdenPruebaImpresora(Json job, QString deviceNombre, QString uuid);
    // The backend's id of a job, else its whole content.
    static QString _jobKey(const QString &kind, const Json &job);
    // true when the job is new (and marks it as taken); false for a repeat.
    bool _claimJob(const QString &kind, const Json &job);
    void _remember(const QString &key);
    QCoro::Task<> _runKitchenPrint(Json job);

    QElapsedTimer _startTime;
    QTimer _heartbeat;
    std::optional<QString> _lastError;
    std::chrono::milliseconds _heartbeatInterval = kHeartbeatInterval;
    std::chrono::milliseconds _heartbeatTimeout = kHeartbeatTimeout;
    // Printer tests run once. A kitchen print is kept from running twice
    // only while it runs and after it printed: one that failed prints when
    // the backend sends it again, leaving out the stations that printed.
    QSet<QString> _seenJobs;
    std::deque<QString> _seenOrder;
    QSet<QString> _runningJobs;
    QHash<QString, QSet<QString>> _printedStations;
};
