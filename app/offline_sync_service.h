#pragma once
// Sale registration with the backend and the local queue of unsent sales.
// (Interface only; the sale-queue work fills it in.)
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The typed outcome of one registration.
struct SyncVentaResult
{
    bool success = false;
    std::optional<long long> ventaId;
    std::optional<long long> folioDte;
    std::optional<QString> linkPdf;
    QString modoImpresionDte = QStringLiteral("ticket_local");
    std::optional<QString> message;
};

class OfflineSyncService : public QObject
{
    Q_OBJECT
public:
    static OfflineSyncService &instance();

    // Schedules the periodic queue run and starts one run without waiting.
    void init();
    // One run over the stored queue; returns at once when one is running.
    QCoro::Task<> processPendingQueue();
    // Deletes the stored "venta_id".
    QCoro::Task<> clearActiveVentaId();

private:
    OfflineSyncService() = default;
};
