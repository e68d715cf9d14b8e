#include "ticket_printer_service.h"

TicketPrinterService &TicketPrinterService::instance()
{
    static TicketPrinterService s;
    return s;
}

QCoro::Task<bool> TicketPrinterService::imprimirPruebaCocinaRed(QString, QString, QString, int) { co_return false; }

QCoro::Task<> TicketPrinterService::imprimirComandaDesdeServidor(Json) { co_return; }
