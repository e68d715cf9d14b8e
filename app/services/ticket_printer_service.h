#pragma once
// Receipt and kitchen printing. (Interface only; the printing work fills it in.)
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

class TicketPrinterService : public QObject
{
    Q_OBJECT
public:
    static TicketPrinterService &instance();

    // A test ticket to a kitchen printer over TCP; true when it was sent.
    QCoro::Task<bool> imprimirPruebaCocinaRed(QString stationName, QString origin, QString address, int printerPort = 9100);
    // A kitchen print ordered by the backend (one element of "kitchen_prints").
    QCoro::Task<> imprimirComandaDesdeServidor(Json job);

private:
    TicketPrinterService() = default;
};
