#include "offline_sync_service.h"

#include <QDebug>

OfflineSyncService &OfflineSyncService::instance()
{
    static OfflineSyncService s;
    return s;
}

void OfflineSyncService::init() { qDebug() << "[OfflineSyncService] Inicializado con intervalo de 45s"; }

QCoro::Task<> OfflineSyncService::processPendingQueue() { co_return; }

QCoro::Task<> OfflineSyncService::clearActiveVentaId() { co_return; }
