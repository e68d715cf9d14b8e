#include "pos_service.h"

#include <QDebug>

PosService &PosService::instance()
{
    static PosService s;
    return s;
}

void PosService::init() { qDebug() << "[PosService] Inicializado correctamente."; }

QCoro::Task<bool> PosService::connect(int baudRate)
{
    Q_UNUSED(baudRate);
    co_return _isConnected;
}
