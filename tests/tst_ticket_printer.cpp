// Receipt, voucher, tax stamp, kitchen tickets, backend kitchen orders and the
// printer test, read back from the printed bytes the way a person reads them.
#include "escpos_decoder.h"
#include "fake_backend.h"
#include "fake_kitchen_printer.h"
#include "fake_usb_layer.h"
#include "platform/secure_storage.h"
#include "services/dte_ticket_helper.h"
#include "services/pos_0210_parser.h"
#include "services/prints_owed.h"
#include "services/ticket_printer_service.h"
#include "test_paths.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

QStringList g_log;
QtMessageHandler g_previous = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_log << msg;
    if (g_previous)
        g_previous(type, ctx, msg);
}
bool logged(const QString &needle)
{
    return std::any_of(g_log.begin(), g_log.end(), [&](const QString &l) { return l.contains(needle); });
}

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

ReceiptOrder::Line line(const QString &name, int quantity, double unit, const char *cocina = "1", Json extra = Json::object(),
                        bool mayoreo = false)
{
    Json l = {{"id", name.toStdString()}, {"name", name.toStdString()}, {"price", unit}, {"quantity", quantity}, {"cocina", cocina}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        l[it.key()] = it.value();
    return {l, unit, mayoreo};
}

QByteArray jpegBytes(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb(0, 0, 0));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG");
    return out;
}

QByteArray fakePdf(const QByteArray &jpeg)
{
    return "%PDF-1.4\n1 0 obj << /Type /XObject /Subtype /Image /Filter /DCTDecode >>\nstream\n" + jpeg
           + "\nendstream\nendobj\ntrailer\n%%EOF\n";
}

const QString kSep(42, u'_');

ComprobantePago withVoucher(const QString &text)
{
    ComprobantePago p;
    p.voucherText = text;
    return p;
}


} // namespace

class TstTicketPrinter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void receiptBoletaWithVoucherAndKitchen();
    void receiptFacturaWithBuyerData();
    void orderOwnBuyerAndServiceModeWin();
    void receiptPendingAtCounter();
    void receiptWithoutFolio();
    void totals_data();
    void totals();
    void cardLines_data();
    void cardLines();
    void lineRowsAndNotes();
    void hostileNumbers_data();
    void hostileNumbers();
    void emojiInANoteNeverFailsATicket();
    void absentOptionValuesPrintNothing();
    void voucherCutNeverSplitsACharacter();
    void noPrinterStoredStillPrintsKitchen();
    void failedUsbWriteIsNotReportedAsSent();
    void firstMatchingDeviceThatConnectsIsUsed();
    void stampSection_data();
    void stampSection();

    void stationRouting();
    void deadStationHoldsNobody();
    void lateStationPrintsInBackground();
    void backendKitchenOrderWaitsForRetries();
    void unitTicketsOnMainPrinter();
    void backendKitchenOrder();
    void owedPrintsClearJobByJob();
    void owedPrintsAtStartPrintOnlyWhatIsOwed();
    void owedKitchenTicketWaitsForItsStation();
    void backendKitchenQuantities_data();
    void backendKitchenQuantities();
    void backendKitchenNothingToPrint();
    void printerTestTicket();
    void printerTestFailure();

    void wrap_data();
    void wrap();
    void voucherText_data();
    void voucherText();
    void sanitize();

private:
    TicketPrinterService &svc() { return TicketPrinterService::instance(); }
    void setPrinters(const Json &list) { store.values["impresoras"] = JsonUtil::dump(list); }
    // Points printer addresses at local fakes.
    void route(const QString &address, quint16 port) { routes[address] = port; }
    ReceiptOrder sampleOrder();

    MemoryStore store;
    std::unique_ptr<FakeUsbLayer> usb;
    std::unique_ptr<FakeKitchenPrinter> cocina;
    std::unique_ptr<FakeKitchenPrinter> barra;
    QHash<QString, quint16> routes;
};

void TstTicketPrinter::initTestCase() { g_previous = qInstallMessageHandler(captureLog); }

void TstTicketPrinter::init()
{
    g_log.clear();
    store.values.clear();
    Storage::setStore(&store);
    usb = std::make_unique<FakeUsbLayer>();
    usb->devices = {FakeUsbLayer::printer("3")};
    store.values["connectedPrinter"] = "3";
    cocina = std::make_unique<FakeKitchenPrinter>();
    barra = std::make_unique<FakeKitchenPrinter>();
    routes.clear();
    route("10.0.0.21", cocina->port());
    route("10.0.0.22", barra->port());
    svc().setKitchenEndpointResolver([this](const QString &address, quint16 port) {
        return std::pair<QString, quint16>{QStringLiteral("127.0.0.1"), routes.value(address, port)};
    });
    svc().setClock([] { return QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3)); });
    svc().setUnitTicketPause(0ms);
    svc().setTestTicketCloseDelay(0ms);
    svc().setKitchenConnectTimeout(3000ms);
    svc().setKitchenRetryGap(100ms);
    setPrinters(Json::array({
        {{"direccion_ip", "10.0.0.21"}, {"id_cocina", 1}, {"id_sucursal", 7}, {"cocina", {{"nombre", "Cocina caliente"}, {"sucursal_id", 7}}}},
        {{"direccion_ip", "10.0.0.22"}, {"id_cocina", "2"}, {"id_sucursal", 7}, {"cocina", {{"nombre", "Barra"}, {"sucursal_id", 8}}}},
    }));
    store.values["dataSucursal"] = JsonUtil::dump(Json{{"rzn_soc_emisor", "Sabores del Sur SpA"}, {"Rut", "76.123.456-7"},
                                                        {"DireccionSucursal", "Av. Prat 123"}, {"Ciudad", "Concepción"}});
    store.values["configuraciones"] = JsonUtil::dump(Json::array({{{"Logo", ""}, {"modulo_dte", 1}}}));
    store.values["comprador"] = "Ana";
    store.values["servir_llevar"] = "para_llevar";
}

void TstTicketPrinter::cleanup()
{
    // A retry still under way must not reach the next test's printers.
    QTRY_COMPARE_WITH_TIMEOUT(svc().kitchenRetriesPending(), 0, 15000);
    svc().setKitchenRetryGap(TicketPrinterService::kKitchenRetryGap);
    svc().setKitchenEndpointResolver({});
    svc().setClock({});
    svc().setKitchenConnectTimeout(3000ms);
    Storage::setStore(nullptr);
    usb.reset();
    cocina.reset();
    barra.reset();
}

ReceiptOrder TstTicketPrinter::sampleOrder()
{
    ReceiptOrder o;
    o.lines << line("Hamburguesa Clásica", 2, 5990, "1", {{"indicaciones", "sin cebolla"}});
    o.lines << line("Limonada", 1, 2000, "2");
    return o;
}

void TstTicketPrinter::receiptBoletaWithVoucherAndKitchen()
{
    SyncVentaResult venta;
    venta.success = true;
    venta.folioDte = 4521;
    venta.linkPdf = "https://dte.example/doc/4521.pdf";
    venta.modoImpresionDte = "ticket_local";
    ComprobantePago pago;
    pago.authCode = "A1B2C3";
    pago.last4Digits = "4242";
    pago.numeroOperacion = "998";
    pago.tipoTarjeta = "DB";
    pago.voucherText = "\r\n  COMERCIO DEMO\n\nTOTAL: $13980\r\n";
    run(svc().imprimirComprobanteYComandas(sampleOrder(), MedioPagoLabel::Transbank, venta, "0000042", 13980, pago));

    QCOMPARE(usb->sent.size(), 2);
    const auto receipt = EscPosDecoder::decode(usb->sent[0]);
    QVERIFY2(receipt.problems.isEmpty(), qPrintable(receipt.problems.join("; ")));
    QVERIFY(receipt.startsWithInit);
    QCOMPARE(receipt.texts(), (QStringList{
        "SABORES DEL SUR SPA",
        "RUT: 76.123.456-7",
        "Direccion: Av. Prat 123",
        "Concepción",
        "Fecha emision: 05/03/2026 09:07:03",
        kSep,
        "*** BOLETA ELECTRONICA ***",
        "Boleta Nro: 4521",
        "TICKET Nro: 0000042",
        "Atencion: Para llevar",
        "Cliente: Ana",
        kSep,
        "Cant.   Descripcion              Precio   Total",
        "2       Hamburguesa Clásica       $5990  $11980",
        "Obs: sin cebolla",
        "1       Limonada                  $2000   $2000",
        kSep,
        "  Monto Neto:                            $11748",
        "  I.V.A. (19%):                           $2232",
        "TOTAL BOLETA:                            $13980",
        kSep,
        "MEDIO DE PAGO:                        TRANSBANK",
        "Cod. Autorizacion: A1B2C3",
        "Tarjeta: **** 4242",
        "Consulte su documento digital aqui:",
        "[QR https://dte.example/doc/4521.pdf]",
        "Timbre Electronico SII",
        "Res. No 80 de 2014 - Verifique en:",
        "www.sii.cl",
        "¡GRACIAS POR SU COMPRA!",
    }));
    QVERIFY(receipt.find("SABORES")->bold);
    QCOMPARE(receipt.find("SABORES")->align, EscPos::Align::Center);
    QCOMPARE(receipt.find("Fecha emision")->align, EscPos::Align::Left);
    QVERIFY(receipt.find("TOTAL BOLETA")->segments[1].bold);
    QCOMPARE(receipt.count(PrintedLine::Cut), 1);
    QVERIFY(receipt.savePng(TestPaths::screenshots() + "/receipt_boleta.png"));

    // The voucher is a job of its own, blank lines kept as a space.
    const auto voucher = EscPosDecoder::decode(usb->sent[1]);
    QVERIFY(voucher.startsWithInit);
    QCOMPARE(voucher.texts(), (QStringList{"  COMERCIO DEMO", "TOTAL: $13980"}));
    QCOMPARE(voucher.count(PrintedLine::Cut), 1);
    QVERIFY(logged("[TicketPrinterService] Comprobante de venta enviado a impresora USB."));
    QVERIFY(logged("[TicketPrinterService] Voucher POS enviado a impresora USB después de la boleta."));

    // Kitchen tickets follow at each station's printer.
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QTRY_COMPARE(barra->tickets.size(), 1);
    const auto hot = EscPosDecoder::decode(cocina->tickets[0]);
    QCOMPARE(hot.texts(), (QStringList{"*** COMANDA COCINA ***", "ESTACION: COCINA CALIENTE", "TICKET Nro: 0000042", "CLIENTE: Ana",
                                       "PARA LLEVAR", kSep, "2 Hamburguesa Clásica", "Nota: sin cebolla", "Fecha: 05/03/2026 09:07:03"}));
    QCOMPARE(hot.count(PrintedLine::Cut), 1);
    QCOMPARE(hot.lines.back().kind, PrintedLine::Feed);
    const auto bar = EscPosDecoder::decode(barra->tickets[0]);
    QVERIFY(bar.texts().contains("ESTACION: BARRA"));
    QVERIFY(bar.texts().contains("1 Limonada"));
    QVERIFY(logged("[TicketPrinterService] Comanda enviada a cocina IP: 10.0.0.21"));
}

// A payment's order carries its buyer and service mode: the store's (the
// next customer's, by the time a late approval prints) are not read.
void TstTicketPrinter::orderOwnBuyerAndServiceModeWin()
{
    store.values["comprador"] = "Beto";
    store.values["servir_llevar"] = "comer_aqui";
    ReceiptOrder o = sampleOrder();
    o.service = ReceiptOrder::Service{QStringLiteral("Ana"), true};
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::Transbank, {}, "0000044", 13980));
    QVERIFY(!usb->sent.isEmpty());
    const QStringList receipt = EscPosDecoder::decode(usb->sent[0]).texts();
    QVERIFY2(receipt.contains("Cliente: Ana") && receipt.contains("Atencion: Para llevar"), qPrintable(receipt.join('\n')));
    QVERIFY(!receipt.join('\n').contains("Beto"));
    QTRY_COMPARE(cocina->tickets.size(), 1);
    const QStringList hot = EscPosDecoder::decode(cocina->tickets[0]).texts();
    QVERIFY2(hot.contains("CLIENTE: Ana") && hot.contains("PARA LLEVAR"), qPrintable(hot.join('\n')));

    // An order with no buyer prints none, whatever the store holds.
    o.service = ReceiptOrder::Service{std::nullopt, false};
    usb->sent.clear();
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::Transbank, {}, "0000045", 13980));
    QVERIFY(!usb->sent.isEmpty());
    const QString text = EscPosDecoder::decode(usb->sent[0]).texts().join('\n');
    QVERIFY2(!text.contains("Cliente:") && text.contains("Atencion: Para comer aqui"), qPrintable(text));
    QTRY_COMPARE(cocina->tickets.size(), 2);
}

void TstTicketPrinter::receiptFacturaWithBuyerData()
{
    ReceiptOrder o;
    o.lines << line("Menú ejecutivo", 1, 12990);
    o.tipoDte = 33;
    o.propina = 500.7;
    o.rut = "76.543.210-K";
    o.razonSocial = "Comercial Andes Ltda.";
    o.giro = "Venta de insumos";
    FakeBackend documents;
    QVERIFY(documents.start());
    documents.set("GET", "/dte/88.pdf", FakeReply{200, fakePdf(jpegBytes(380, 120)), "application/pdf"});
    SyncVentaResult venta;
    venta.folioDte = 88;
    venta.linkPdf = documents.baseUrl() + "/dte/88.pdf";
    venta.modoImpresionDte = "TIMBRE_TED";
    store.values.remove("servir_llevar");
    store.values["comprador"] = "   ";
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::MercadoPago, venta, "0000100", 13490));
    QCOMPARE(usb->sent.size(), 1); // no voucher given
    const auto d = EscPosDecoder::decode(usb->sent[0]);
    QVERIFY(d.savePng(TestPaths::screenshots() + "/receipt_factura.png"));
    const QStringList t = d.texts();
    const qsizetype doc = t.indexOf("*** FACTURA ELECTRONICA ***");
    QVERIFY(doc > 0);
    QCOMPARE(t.mid(doc, 7), (QStringList{"*** FACTURA ELECTRONICA ***", "Factura Nro: 88", "RUT Receptor: 76.543.210-K",
                                         "Razon Social: Comercial Andes Ltda.", "Giro: Venta de insumos", "TICKET Nro: 0000100",
                                         "Atencion: Para comer aqui"}));
    QVERIFY(!t.join('\n').contains("Cliente:")); // a blank buyer name prints nothing
    // The tip carries no VAT: net and VAT come from 13490 - 500.
    const qsizetype neto = t.indexOf(QRegularExpression("^  Monto Neto:.*"));
    QCOMPARE(t.mid(neto, 4), (QStringList{"  Monto Neto:                            $10916",
                                          "  I.V.A. (19%):                           $2074",
                                          "  Propina:                                  $500",
                                          "TOTAL FACTURA:                           $13490"}));
    // The stamp picture from the document's PDF, then the legend.
    QCOMPARE(t.mid(t.size() - 4), (QStringList{"[IMAGE 384x120]", "Timbre Electronico SII",
                                               "Res. No 80 de 2014 - Verifique en: www.sii.cl", "¡GRACIAS POR SU COMPRA!"}));
    QCOMPARE(documents.countTo("/dte/88.pdf"), 1);
}

void TstTicketPrinter::receiptPendingAtCounter()
{
    ReceiptOrder o = sampleOrder();
    o.tipoDte = 33;
    o.rut = "11.111.111-1";
    SyncVentaResult venta;
    venta.folioDte = 77; // even with a folio: no stamp for an unpaid order
    venta.linkPdf = "https://dte.example/77.pdf";
    venta.modoImpresionDte = "timbre_ted";
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::EfectivoCaja, venta, "0000043", 13980));
    QCOMPARE(usb->sent.size(), 1);
    const auto d = EscPosDecoder::decode(usb->sent[0]);
    const QStringList t = d.texts();
    const qsizetype doc = t.indexOf("*** COMPROBANTE DE PEDIDO ***");
    QCOMPARE(t.mid(doc, 5), (QStringList{"*** COMPROBANTE DE PEDIDO ***", "*** PENDIENTE DE COBRO EN CAJA ***",
                                         ">> POR FAVOR PAGAR EN CAJA <<", "(Factura solicitada - Se emite en Caja)",
                                         "RUT Receptor: 11.111.111-1"}));
    QCOMPARE(t.mid(t.size() - 4), (QStringList{"MEDIO DE PAGO:                   EFECTIVO (CAJA)",
                                               "POR FAVOR ACÉRQUESE A CAJA", "PARA COMPLETAR SU PAGO", "[QR 0000043]"}));
    QVERIFY(t.contains("TOTAL FACTURA:                           $13980"));
    QVERIFY(!t.join('\n').contains("Timbre"));
    QVERIFY(d.savePng(TestPaths::screenshots() + "/receipt_counter.png"));
    // No kitchen ticket until the counter takes the payment.
    QTest::qWait(50);
    QCOMPARE(cocina->connections + barra->connections, 0);
    QVERIFY(logged("Pedido #0000043 pendiente de cobro en caja"));
}

void TstTicketPrinter::receiptWithoutFolio()
{
    ReceiptOrder o = sampleOrder();
    o.propina = 0;
    SyncVentaResult venta; // the registration is queued: no folio
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::EfectivoMaquina, venta, "0000000", 13980,
                                           {.voucherResponse = "0210|00|PAGO EN EFECTIVO  Recibido: $15000 Vuelto: $1020"}));
    QCOMPARE(usb->sent.size(), 2);
    const QStringList t = EscPosDecoder::decode(usb->sent[0]).texts();
    QVERIFY(t.contains("*** TICKET DE VENTA ***"));
    QVERIFY(!t.join('\n').contains("Monto Neto"));
    QVERIFY(!t.join('\n').contains("Propina"));
    QVERIFY(t.contains("TOTAL VENTA:                             $13980"));
    QVERIFY(!t.join('\n').contains("Timbre"));
    // A voucher of one line is cut into pieces of 40 characters.
    QCOMPARE(EscPosDecoder::decode(usb->sent[1]).texts(), (QStringList{"PAGO EN EFECTIVO  Recibido: $15000 Vuelt", "o: $1020"}));
    QTRY_COMPARE(cocina->tickets.size(), 1); // a paid sale: kitchen tickets print
}

void TstTicketPrinter::totals_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<double>("tip");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("1000") << 1000 << 0.0 << QStringList{"$840", "$160", "$1000"};
    QTest::newRow("2500") << 2500 << 0.0 << QStringList{"$2101", "$399", "$2500"};
    QTest::newRow("12990") << 12990 << 0.0 << QStringList{"$10916", "$2074", "$12990"};
    QTest::newRow("tip out of VAT") << 1500 << 500.0 << QStringList{"$840", "$160", "$500", "$1500"};
}

void TstTicketPrinter::totals()
{
    QFETCH(int, total);
    QFETCH(double, tip);
    QFETCH(QStringList, rows);
    TicketPrinterService::ReceiptContext ctx;
    ctx.order.propina = tip;
    ctx.venta.folioDte = 1;
    ctx.total = total;
    ctx.medioPago = "Transbank";
    EscPos::Generator g;
    const QStringList t = EscPosDecoder::decode(TicketPrinterService::buildReceiptBytes(g, ctx)).texts();
    QStringList amounts;
    for (const QString &l : t)
        if (l.startsWith("  Monto") || l.startsWith("  I.V.A.") || l.startsWith("  Propina") || l.startsWith("TOTAL"))
            amounts << l.split(' ', Qt::SkipEmptyParts).last();
    QCOMPARE(amounts, rows);
}

void TstTicketPrinter::cardLines_data()
{
    QTest::addColumn<bool>("bci");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("serial terminal") << false << QStringList{"Cod. Autorizacion: 77", "Tarjeta: **** 1234"};
    QTest::newRow("BCI gateway") << true
                                 << QStringList{"Nro Operacion: 555", "Cod. Autorizacion: 77", "Tipo: CR", "Tarjeta: **** 1234"};
}

void TstTicketPrinter::cardLines()
{
    QFETCH(bool, bci);
    QFETCH(QStringList, lines);
    TicketPrinterService::ReceiptContext ctx;
    ctx.medioPago = "BCI";
    ctx.pago = {.authCode = "77", .isBci = bci, .last4Digits = "1234", .numeroOperacion = "555", .tipoTarjeta = "CR"};
    EscPos::Generator g;
    const auto d = EscPosDecoder::decode(TicketPrinterService::buildReceiptBytes(g, ctx));
    const QStringList t = d.texts();
    QCOMPARE(t.mid(t.indexOf(QRegularExpression("^MEDIO DE PAGO:.*")) + 1, lines.size()), lines);
    QCOMPARE(d.find("Cod. Autorizacion")->bold, bci);
    QVERIFY(!d.find("Tarjeta: ****")->bold);
}

void TstTicketPrinter::lineRowsAndNotes()
{
    TicketPrinterService::ReceiptContext ctx;
    ctx.order.lines << line("Empanada", 3, 1990.6, "1",
                            {{"cambios", {{"Salsa", "Pebre"}, {"Extras", {"Queso", "Aceituna"}}}}, {"adicionales", {{"Bebida", 990}}}}, true);
    ctx.order.lines << line("Torta de mil hojas con manjar y nueces", 1, 10000000);
    ctx.order.lines << line("Café", 1, 1500, "1", {{"indicaciones", std::string(100, 'x')}});
    ctx.order.lines << line("", 1, 500);
    ctx.order.lines.back().line["name"] = nullptr; // a null name prints as nothing, never "null"
    ctx.total = 1;
    EscPos::Generator g;
    const QStringList t = EscPosDecoder::decode(TicketPrinterService::buildReceiptBytes(g, ctx)).texts();
    QVERIFY(!t.join('\n').contains("null"));
    const qsizetype at = t.indexOf(QRegularExpression("^3 .*"));
    QCOMPARE(t.mid(at, 11), (QStringList{
        "3       Empanada (MAYOREO)        $1990   $5972",
        "* Mod: Salsa: Pebre, Extras: Queso,",
        "Aceituna",
        "+ Bebida",
        "1       Torta de mil hojas con   $100000 $100000",
        "        manjar y nueces               00      00",
        "1       Café                      $1500   $1500",
        "Obs:",
        QString(42, 'x'),
        QString(42, 'x'),
        QString(16, 'x'),
    }));
}

void TstTicketPrinter::hostileNumbers_data()
{
    // A unit price, the line's "quantity" as JSON text and a tip, as a
    // backend or a stored cart could hand them over.
    QTest::addColumn<double>("unit");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<double>("tip");
    QTest::addColumn<QStringList>("row");     // quantity, unit price, line total
    QTest::addColumn<QStringList>("amounts"); // net, VAT, [tip,] total
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QStringList plain{"$840", "$160", "$1000"};
    QTest::newRow("sane") << 500.0 << "2" << 0.0 << QStringList{"2", "$500", "$1000"} << plain;
    QTest::newRow("price 1e300") << 1e300 << "2" << 0.0 << QStringList{"2", "$0", "$0"} << plain;
    QTest::newRow("price -1e300") << -1e300 << "2" << 0.0 << QStringList{"2", "$0", "$0"} << plain;
    QTest::newRow("price NaN") << nan << "2" << 0.0 << QStringList{"2", "$0", "$0"} << plain;
    QTest::newRow("price inf") << inf << "2" << 0.0 << QStringList{"2", "$0", "$0"} << plain;
    QTest::newRow("price -inf") << -inf << "2" << 0.0 << QStringList{"2", "$0", "$0"} << plain;
    QTest::newRow("price past the whole numbers") << 9.5e15 << "1" << 0.0 << QStringList{"1", "$0", "$0"} << plain;
    QTest::newRow("quantity 1e300") << 500.0 << "1e300" << 0.0 << QStringList{"1", "$500", "$500"} << plain;
    QTest::newRow("quantity -1e300") << 500.0 << "-1e300" << 0.0 << QStringList{"1", "$500", "$500"} << plain;
    QTest::newRow("quantity text 1e300") << 500.0 << "\"1e300\"" << 0.0 << QStringList{"1", "$500", "$500"} << plain;
    QTest::newRow("quantity text inf") << 500.0 << "\"inf\"" << 0.0 << QStringList{"1", "$500", "$500"} << plain;
    QTest::newRow("tip 1e300") << 500.0 << "2" << 1e300 << QStringList{"2", "$500", "$1000"}
                               << QStringList{"$840", "$160", "$0", "$1000"};
    QTest::newRow("tip NaN") << 500.0 << "2" << nan << QStringList{"2", "$500", "$1000"} << plain;
    QTest::newRow("tip inf") << 500.0 << "2" << inf << QStringList{"2", "$500", "$1000"}
                             << QStringList{"$840", "$160", "$0", "$1000"};
}

void TstTicketPrinter::hostileNumbers()
{
    QFETCH(double, unit);
    QFETCH(QString, quantity);
    QFETCH(double, tip);
    QFETCH(QStringList, row);
    QFETCH(QStringList, amounts);
    ReceiptOrder::Line l = line("X", 1, unit);
    l.line["quantity"] = *JsonUtil::parse(quantity);
    l.line["price"] = std::isfinite(unit) ? Json(unit) : Json(nullptr);
    TicketPrinterService::ReceiptContext ctx;
    ctx.order.lines << l;
    ctx.order.propina = tip;
    ctx.venta.folioDte = 1;
    ctx.total = 1000;
    ctx.medioPago = "Transbank";
    EscPos::Generator g;
    const QStringList t = EscPosDecoder::decode(TicketPrinterService::buildReceiptBytes(g, ctx)).texts();
    const QStringList lineRow = t.filter(QRegularExpression("^\\S+ +X "));
    QCOMPARE(lineRow.size(), 1);
    QStringList cells = lineRow.first().split(' ', Qt::SkipEmptyParts);
    cells.removeAt(1); // the name
    QCOMPARE(cells, row);
    QStringList printed;
    for (const QString &r : t)
        if (r.startsWith("  Monto") || r.startsWith("  I.V.A.") || r.startsWith("  Propina") || r.startsWith("TOTAL"))
            printed << r.split(' ', Qt::SkipEmptyParts).last();
    QCOMPARE(printed, amounts);

    // The kitchen: one ticket at the station naming the same quantity, and
    // one unit ticket per unit on the receipt printer.
    run(svc()._imprimirComandasCocina({l}, "Ana", Json{{"prinKitchenTicketInMainPrinter", "1"}}, "d", true, "0000009"));
    QCOMPARE(usb->sent.size(), int(row[0].toLongLong()) > 2 ? 0 : int(row[0].toLongLong()));
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QVERIFY(EscPosDecoder::decode(cocina->tickets[0]).texts().contains(row[0] + " X"));
}

void TstTicketPrinter::emojiInANoteNeverFailsATicket()
{
    ReceiptOrder o;
    o.lines << line("Pizza “Napolitana” – grande", 1, 9900, "1", {{"indicaciones", "sin ají 🌶️ por favor 🙏"}});
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::Transbank, {}, "0000050", 9900, withVoucher("Total € 9.900 ✓")));
    QCOMPARE(usb->sent.size(), 2);
    const QStringList t = EscPosDecoder::decode(usb->sent[0]).texts();
    QVERIFY(t.contains("1       Pizza “Napolitana” – gr   $9900   $9900"));
    QVERIFY(t.contains("        ande"));
    QVERIFY(t.contains("Obs: sin ají ? por favor ?"));
    QCOMPARE(EscPosDecoder::decode(usb->sent[1]).texts(), QStringList{"Total EUR 9.900 ?"});
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QVERIFY(EscPosDecoder::decode(cocina->tickets[0]).texts().contains("Nota: sin ají ? por favor ?"));
    QVERIFY(!logged("Error"));
}

void TstTicketPrinter::absentOptionValuesPrintNothing()
{
    ReceiptOrder o;
    o.lines << line("Lomito", 1, 5000, "1", {{"cambios", {{"Pan", nullptr}, {"Extras", Json::array()}, {"Salsa", "Pebre"}}}});
    o.lines << line("Churrasco", 1, 5000, "1",
                    {{"cambios", {{"Pan", nullptr}, {"Extras", Json::array({nullptr, ""})}, {"Nota", " "}}}});
    run(svc().imprimirComprobanteYComandas(o, MedioPagoLabel::Transbank, {}, "0000053", 10000));
    const QStringList receipt = EscPosDecoder::decode(usb->sent[0]).texts();
    QVERIFY2(!receipt.join('\n').contains("null") && !receipt.join('\n').contains("Extras"), qPrintable(receipt.join(" | ")));
    QCOMPARE(receipt.filter("Mod:"), QStringList{"* Mod: Salsa: Pebre"}); // the second line has no option line at all
    QTRY_COMPARE(cocina->tickets.size(), 1);
    const QStringList kitchen = EscPosDecoder::decode(cocina->tickets[0]).texts();
    QCOMPARE(kitchen.filter("Mod:"), QStringList{"Mod: Salsa: Pebre"});
    QVERIFY(!kitchen.join('\n').contains("null") && !kitchen.join('\n').contains("Extras"));
}

void TstTicketPrinter::voucherCutNeverSplitsACharacter()
{
    // An emoji (two UTF-16 units) right at the cut of a one-line voucher (40)
    // and of a long line (42): it moves whole, printed as one "?".
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EscPos::Generator g;
    const QStringList one = EscPosDecoder::decode(
        TicketPrinterService::buildVoucherBytes(g, QString(39, 'a') + emoji + "bbb")).texts();
    QCOMPARE(one, (QStringList{QString(39, 'a') + "?", "bbb"}));
    const QStringList two = EscPosDecoder::decode(
        TicketPrinterService::buildVoucherBytes(g, QString(41, 'c') + emoji + emoji + "d\nFIN")).texts();
    QCOMPARE(two, (QStringList{QString(41, 'c') + "?", "?d", "FIN"}));
    QCOMPARE(Pos0210Parser::formatVoucherLines(QString(39, 'a') + emoji + "bbb"), (QStringList{QString(39, 'a') + emoji, "bbb"}));
}

void TstTicketPrinter::noPrinterStoredStillPrintsKitchen()
{
    store.values.remove("connectedPrinter");
    run(svc().imprimirComprobanteYComandas(sampleOrder(), MedioPagoLabel::Transbank, {}, "0000051", 13980, withVoucher("V")));
    QVERIFY(usb->sent.isEmpty());
    QVERIFY(logged("[TicketPrinterService] Impresora USB no disponible para imprimir comprobante."));
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QTRY_COMPARE(barra->tickets.size(), 1);
}

void TstTicketPrinter::failedUsbWriteIsNotReportedAsSent()
{
    usb->sendSucceeds = false;
    run(svc().imprimirComprobanteYComandas(sampleOrder(), MedioPagoLabel::Transbank, {}, "0000052", 13980, withVoucher("V")));
    QVERIFY(!logged("Comprobante de venta enviado"));
    QVERIFY(!logged("Voucher POS enviado"));
    QVERIFY(logged("[TicketPrinterService] Error imprimiendo comprobante USB: "));
    QTRY_COMPARE(cocina->tickets.size(), 1);
}

void TstTicketPrinter::firstMatchingDeviceThatConnectsIsUsed()
{
    usb->devices = {FakeUsbLayer::printer("5"), FakeUsbLayer::printer("3", "A"), FakeUsbLayer::printer("3", "B")};
    const auto found = run(svc()._getConnectedPrinter());
    QVERIFY(found);
    QCOMPARE(*found->product, QStringLiteral("A"));
    QCOMPARE(usb->connectCalls, QStringList{"3"});
    usb->connectSucceeds = false;
    QVERIFY(!run(svc()._getConnectedPrinter()));
}

void TstTicketPrinter::stampSection_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("path"); // what the document server holds
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("imageWidth"); // 0: the QR layout
    QTest::addColumn<int>("downloads");
    QTest::newRow("stamp 600 px scaled to 512") << " TIMBRE_TED " << "/d.pdf" << 200 << fakePdf(jpegBytes(600, 90)) << 512 << 1;
    QTest::newRow("stamp 400 px kept") << "pdf_sellora" << "/d.pdf" << 200 << fakePdf(jpegBytes(400, 80)) << 400 << 1;
    QTest::newRow("several pictures: first to last") << "timbre_ted" << "/d.pdf" << 200
                                                     << fakePdf(jpegBytes(200, 40) + "\nmore\n" + jpegBytes(300, 40)) << 200 << 1;
    QTest::newRow("no end marker") << "timbre_ted" << "/d.pdf" << 200 << QByteArray("%PDF \xff\xd8\xff\xe0 broken") << 0 << 1;
    QTest::newRow("no picture") << "timbre_ted" << "/d.pdf" << 200 << QByteArray("%PDF-1.4 nothing") << 0 << 1;
    QTest::newRow("404") << "timbre_ted" << "/d.pdf" << 404 << QByteArray() << 0 << 1;
    QTest::newRow("local ticket: no download") << "ticket_local" << "/d.pdf" << 200 << fakePdf(jpegBytes(100, 20)) << 0 << 0;
}

void TstTicketPrinter::stampSection()
{
    QFETCH(QString, mode);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, imageWidth);
    QFETCH(int, downloads);
    FakeBackend server;
    QVERIFY(server.start());
    server.set("GET", path, FakeReply{status, body, "application/pdf"});
    SyncVentaResult venta;
    venta.folioDte = 9;
    venta.linkPdf = server.baseUrl() + path;
    venta.modoImpresionDte = mode;
    EscPos::Generator g;
    g.beginJob();
    const auto d = EscPosDecoder::decode(run(DteTicketHelper::generateDteSection(g, venta)));
    QCOMPARE(server.countTo(path), downloads);
    QVERIFY(d.problems.isEmpty());
    if (imageWidth) {
        QCOMPARE(d.count(PrintedLine::Raster), 1);
        QCOMPARE(d.lines[1].image.width(), imageWidth);
        QCOMPARE(d.lines[1].align, EscPos::Align::Center);
        QCOMPARE(d.texts().mid(1), (QStringList{"Timbre Electronico SII", "Res. No 80 de 2014 - Verifique en: www.sii.cl"}));
        QVERIFY(d.find("Timbre")->bold);
    } else {
        QCOMPARE(d.texts(), (QStringList{"Consulte su documento digital aqui:", "[QR " + venta.linkPdf.value() + "]",
                                         "Timbre Electronico SII", "Res. No 80 de 2014 - Verifique en:", "www.sii.cl"}));
    }
}

namespace {
PaymentReceipt owedJob()
{
    PaymentReceipt job;
    job.order.lines = {line("Burger", 1, 5990, "1"), line("Jugo", 1, 2500, "2")};
    job.medioPago = MedioPagoLabel::EfectivoMaquina;
    job.ticketNumber = QStringLiteral("0000500");
    job.total = 8490;
    job.pago = withVoucher(QStringLiteral("PAGO EN EFECTIVO"));
    return job;
}
} // namespace

void TstTicketPrinter::owedPrintsClearJobByJob()
{
    // Each job's mark goes right after it prints: the stored record follows
    // the printing, and a finished record is never printed again.
    const QString key = PrintsOwed::keyFor(QStringLiteral("cash"), QStringLiteral("500"));
    QCOMPARE(PrintsOwed::owe(key, owedJob(), CashConfirmation {.operationId = QStringLiteral("OP-1")}), PrintsOwed::Owe::Stored);
    QCOMPARE(PrintsOwed::owe(key, owedJob()), PrintsOwed::Owe::Known);
    QStringList seen;
    usb->onSend = [&](const QByteArray &) {
        const Json r = JsonUtil::parse(store.values[PrintsOwed::kStoreKey]).value_or(Json::array()).at(0);
        seen << QString::fromStdString(JsonUtil::member(r, "owed").dump());
    };
    run(PrintsOwed::print(key, owedJob()));
    QCOMPARE(usb->sent.size(), 2); // receipt, voucher
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QTRY_COMPARE(barra->tickets.size(), 1);
    // While the voucher prints, the receipt is no longer owed.
    QVERIFY2(seen.value(1).contains(R"("receipt":false)") && seen.value(1).contains(R"("voucher":true)"), qPrintable(seen.join('|')));
    QCOMPARE(PrintsOwed::owedCount(), 1); // the confirmation is still owed
    bool sent = false;
    const PrintsOwed::Confirmer accept = [&](CashConfirmation c) -> QCoro::Task<bool> {
        sent = c.operationId == QStringLiteral("OP-1");
        co_return true;
    };
    QVERIFY(QCoro::waitFor(PrintsOwed::confirm(key, CashConfirmation {.operationId = QStringLiteral("OP-1")}, accept)));
    QVERIFY(sent);
    QCOMPARE(PrintsOwed::owedCount(), 0);
    run(PrintsOwed::print(key, owedJob()));
    QCOMPARE(usb->sent.size(), 2);
    QCOMPARE(cocina->tickets.size(), 1);
}

void TstTicketPrinter::owedPrintsAtStartPrintOnlyWhatIsOwed()
{
    // A kill after the receipt and the first station's ticket: the next
    // start prints the voucher and the other station only, tells staff, and
    // sends the confirmation still owed; an unreadable record is left alone.
    const QString key = PrintsOwed::keyFor(QStringLiteral("cash"), QStringLiteral("501"));
    QCOMPARE(PrintsOwed::owe(key, owedJob(), CashConfirmation {.operationId = QStringLiteral("OP-2")}), PrintsOwed::Owe::Stored);
    Json records = JsonUtil::parse(store.values[PrintsOwed::kStoreKey]).value_or(Json());
    records[0]["owed"]["receipt"] = false;
    records[0]["owed"]["stations_done"] = Json::array({"1"});
    store.values[PrintsOwed::kStoreKey] = JsonUtil::dump(records);
    int confirmations = 0;
    const PrintsOwed::Confirmer accept = [&](CashConfirmation) -> QCoro::Task<bool> {
        ++confirmations;
        co_return true;
    };
    QCOMPARE(QCoro::waitFor(PrintsOwed::settleStored({}, accept)), 1);
    QCOMPARE(usb->sent.size(), 1);
    QVERIFY(!EscPosDecoder::decode(usb->sent[0]).texts().join('\n').contains("MEDIO DE PAGO"));
    QTRY_COMPARE(barra->tickets.size(), 1);
    QCOMPARE(cocina->tickets.size(), 0);
    QCOMPARE(confirmations, 1);
    QVERIFY(g_log.join('\n').contains("PERSONAL: pedido 0000500"));
    QCOMPARE(QCoro::waitFor(PrintsOwed::settleStored({}, accept)), 0);

    store.values[PrintsOwed::kStoreKey] = QStringLiteral("{not json");
    QCOMPARE(PrintsOwed::owe(PrintsOwed::keyFor(QStringLiteral("card"), QStringLiteral("9")), owedJob()), PrintsOwed::Owe::NotStored);
    QCOMPARE(store.values[PrintsOwed::kStoreKey], QStringLiteral("{not json"));
}

void TstTicketPrinter::owedKitchenTicketWaitsForItsStation()
{
    // The bar's printer refuses connections at first. Its ticket stays owed
    // while its retries run, after the sale's print has returned; once they
    // give up it stays owed for the next start (staff are told), which prints
    // that ticket alone. A station that takes its ticket during the retries
    // clears the record.
    const auto owedRecord = [&] { return JsonUtil::parse(store.values[PrintsOwed::kStoreKey]).value_or(Json::array()).at(0); };
    for (const bool opensDuringRetries : {false, true}) {
        const QString key = PrintsOwed::keyFor(QStringLiteral("card"), opensDuringRetries ? QStringLiteral("511") : QStringLiteral("510"));
        store.values.remove(PrintsOwed::kStoreKey);
        usb->sent.clear();
        cocina->tickets.clear();
        const quint16 port = closedLocalPort();
        route("10.0.0.22", port);
        svc().setKitchenRetryGap(opensDuringRetries ? 1500ms : 100ms);
        QCOMPARE(PrintsOwed::owe(key, owedJob()), PrintsOwed::Owe::Stored);
        run(PrintsOwed::print(key, owedJob()));
        QCOMPARE(usb->sent.size(), 2);
        QTRY_COMPARE(cocina->tickets.size(), 1);
        QCOMPARE(PrintsOwed::owedCount(), 1);
        const Json marks = JsonUtil::member(owedRecord(), "owed");
        QVERIFY2(!JsonUtil::isTruthy(marks, "receipt") && !JsonUtil::isTruthy(marks, "voucher")
                && JsonUtil::member(marks, "stations_done") == Json::array({"1"}),
            marks.dump().c_str());
        FakeKitchenPrinter late;
        if (opensDuringRetries) {
            QVERIFY(svc().kitchenRetriesPending() > 0);
            releaseClosedLocalPort(port);
            QVERIFY(late.listenOn(port));
            QTRY_COMPARE(late.tickets.size(), 1);
            QTRY_COMPARE(PrintsOwed::owedCount(), 0);
            QCOMPARE(QCoro::waitFor(PrintsOwed::settleStored()), 0);
        } else {
            QTRY_COMPARE(svc().kitchenRetriesPending(), 0);
            QTRY_VERIFY(logged("PERSONAL: pedido 0000500 pagado: la impresora de cocina no tomó su comanda (estación 2)"));
            QVERIFY(logged("10.0.0.22: Connection refused (ticket sin imprimir tras 3 intentos; queda adeudado)"));
            QCOMPARE(PrintsOwed::owedCount(), 1);
            releaseClosedLocalPort(port);
            QVERIFY(late.listenOn(port));
            QCOMPARE(QCoro::waitFor(PrintsOwed::settleStored()), 1);
            QTRY_COMPARE(late.tickets.size(), 1);
            QCOMPARE(PrintsOwed::owedCount(), 0);
        }
        QVERIFY(EscPosDecoder::decode(late.tickets[0]).texts().contains("1 Jugo"));
        QCOMPARE(usb->sent.size(), 2);
        QCOMPARE(cocina->tickets.size(), 1);
        QCOMPARE(late.tickets.size(), 1);
    }
}

void TstTicketPrinter::stationRouting()
{
    // Station "9" has no printer of its own and a blank address under its id:
    // it falls to the entry whose station belongs to its own branch.
    setPrinters(Json::array({
        {{"direccion_ip", " "}, {"id_cocina", 9}},
        {{"direccion_ip", "10.0.0.22"}, {"id_cocina", 2}, {"id_sucursal", 7}, {"cocina", {{"nombre", "Barra"}, {"sucursal_id", 8}}}},
        {{"direccion_ip", " 10.0.0.21 "}, {"id_cocina", 1}, {"id_sucursal", 7}, {"cocina", {{"nombre", "Cocina"}, {"sucursal_id", "7"}}}},
        "not an object",
    }));
    QList<ReceiptOrder::Line> lines{line("A", 1, 1, "9"), line("B", 1, 1, "null"), line("C", 1, 1, " "), line("D", 1, 1, "2"),
                                    line("", 2, 1, "2")};
    lines[1].line.erase("cocina");
    lines[4].line["name"] = nullptr;
    run(svc()._imprimirComandasCocina(lines, std::nullopt, Json::object(), "d", false, "0000001"));
    // Stations 9 and default both land on the same printer: two tickets there.
    QTRY_COMPARE(cocina->tickets.size(), 2);
    QTRY_COMPARE(barra->tickets.size(), 1);
    QStringList first = EscPosDecoder::decode(cocina->tickets[0]).texts();
    QStringList second = EscPosDecoder::decode(cocina->tickets[1]).texts();
    QVERIFY(first.contains("1 A") && !first.contains("1 B"));
    QVERIFY(second.contains("1 B") && second.contains("1 C"));
    QVERIFY(second.contains("ESTACION: COCINA"));
    QVERIFY(!second.join('\n').contains("CLIENTE"));
    const QStringList bar = EscPosDecoder::decode(barra->tickets[0]).texts();
    QVERIFY(bar.contains("1 D"));
    QVERIFY(bar.contains("2 ") && !bar.join('\n').contains("null"));
}

void TstTicketPrinter::deadStationHoldsNobody()
{
    UnresponsivePrinter dead;
    QVERIFY(dead.isValid());
    route("10.0.0.99", dead.port());
    route("10.0.0.98", closedLocalPort());
    setPrinters(Json::array({
        {{"direccion_ip", "10.0.0.99"}, {"id_cocina", 1}},
        {{"direccion_ip", "10.0.0.98"}, {"id_cocina", 2}},
        {{"direccion_ip", "10.0.0.21"}, {"id_cocina", 3}},
    }));
    svc().setKitchenConnectTimeout(1500ms);
    QList<ReceiptOrder::Line> lines{line("Sopa", 1, 1, "1"), line("Jugo", 1, 1, "2"), line("Pan", 1, 1, "3")};
    bool done = false;
    // What the sale had waited for when it went on, taken at that moment.
    int retriesAtEnd = -1;
    bool gaveUpBeforeEnd = false;
    auto start = [](QList<ReceiptOrder::Line> l, bool *flag, int *retries, bool *gaveUp) -> QCoro::Task<> {
        co_await TicketPrinterService::instance()._imprimirComandasCocina(l, std::nullopt, Json::object(), "d", false, "0000002");
        *flag = true;
        *retries = TicketPrinterService::instance().kitchenRetriesPending();
        *gaveUp = logged("cocina 10.0.0.99: sin respuesta en 1500 ms (ticket descartado");
    };
    start(lines, &done, &retriesAtEnd, &gaveUpBeforeEnd);
    // The live station, listed last, prints while the dead one still waits.
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QVERIFY(!done);
    QVERIFY(EscPosDecoder::decode(cocina->tickets[0]).texts().contains("1 Pan"));
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    // The dead station's first limit, not its retries: they go on in the
    // background (the refusing one's may be over by then).
    QVERIFY(retriesAtEnd > 0);
    QVERIFY(!gaveUpBeforeEnd);
    QVERIFY(logged("[TicketPrinterService] Error conectando a impresora cocina 10.0.0.99: sin respuesta en 1500 ms; "
                   "se reintentará en segundo plano"));
    QVERIFY(svc().kitchenRetriesPending() > 0);
    // Two more tries each, then the tickets are given up and logged.
    QTRY_VERIFY_WITH_TIMEOUT(logged("[TicketPrinterService] Error conectando a impresora cocina 10.0.0.99: sin respuesta en "
                                    "1500 ms (ticket descartado tras 3 intentos)"),
                             10000);
    QTRY_VERIFY(std::any_of(g_log.begin(), g_log.end(), [](const QString &l) {
        return l.startsWith("[TicketPrinterService] Error conectando a impresora cocina 10.0.0.98: ")
               && l.endsWith("(ticket descartado tras 3 intentos)");
    }));
    QTRY_COMPARE(svc().kitchenRetriesPending(), 0);
    QCOMPARE(cocina->tickets.size(), 1);
}

void TstTicketPrinter::lateStationPrintsInBackground()
{
    // A kitchen printer switched on a moment after the sale: nothing listens
    // at its address yet.
    const quint16 port = closedLocalPort();
    route("10.0.0.97", port);
    setPrinters(Json::array({{{"direccion_ip", "10.0.0.97"}, {"id_cocina", 1}}}));
    svc().setKitchenRetryGap(1500ms);
    run(svc()._imprimirComandasCocina({line("Cazuela", 1, 1, "1")}, std::nullopt, Json::object(), "d", false, "0000004"));
    QCOMPARE(svc().kitchenRetriesPending(), 1); // the sale went on before the retry came
    FakeKitchenPrinter late;
    releaseClosedLocalPort(port);
    QVERIFY(late.listenOn(port));
    QTRY_COMPARE(late.tickets.size(), 1);
    QVERIFY(EscPosDecoder::decode(late.tickets[0]).texts().contains("1 Cazuela"));
    QTRY_COMPARE(svc().kitchenRetriesPending(), 0);
    QVERIFY(logged("[TicketPrinterService] Comanda enviada a cocina IP: 10.0.0.97"));
    QVERIFY(!logged("descartado"));
}

void TstTicketPrinter::backendKitchenOrderWaitsForRetries()
{
    UnresponsivePrinter dead;
    QVERIFY(dead.isValid());
    route("10.0.0.22", dead.port()); // the bar's printer does not answer
    svc().setKitchenConnectTimeout(300ms);
    const Json job = {{"venta_id", 90},
                      {"items", Json::array({{{"cocina_id", 1}, {"nombre", "Lomo"}}, {{"cocina_id", 2}, {"nombre", "Té"}}})}};
    QElapsedTimer clock;
    clock.start();
    const KitchenPrintOutcome first = run(svc().imprimirComandaDesdeServidor(job));
    // Three tries of the dead printer were waited for.
    QVERIFY2(clock.elapsed() >= 3 * 300 + 2 * 100 - 50, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(first.printed, QStringList{"1"});
    QVERIFY(!first.complete);
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QVERIFY(logged("[TicketPrinterService] Error enviando comanda remota a 10.0.0.22: sin respuesta en 300 ms "
                   "(ticket descartado tras 3 intentos)"));

    // Sent again with the bar's printer back: only the bar prints.
    route("10.0.0.22", barra->port());
    const KitchenPrintOutcome second = run(svc().imprimirComandaDesdeServidor(job, {"1"}));
    QCOMPARE(second.printed, QStringList{"2"});
    QVERIFY(second.complete);
    QTRY_COMPARE(barra->tickets.size(), 1);
    QCOMPARE(cocina->tickets.size(), 1);
    QVERIFY(EscPosDecoder::decode(barra->tickets[0]).texts().contains("1 Té"));

    // Nothing to print is complete; no printers stored is not.
    QVERIFY(run(svc().imprimirComandaDesdeServidor({{"venta_id", 1}})).complete);
    store.values.remove("impresoras");
    QVERIFY(!run(svc().imprimirComandaDesdeServidor(job)).complete);
}

void TstTicketPrinter::unitTicketsOnMainPrinter()
{
    store.values.remove("impresoras");
    QList<ReceiptOrder::Line> lines{line("Completo", 3, 2500, "1", {{"indicaciones", "con palta"}})};
    for (const Json &option : {Json("1"), Json(1), Json(true)}) {
        usb->sent.clear();
        run(svc()._imprimirComandasCocina(lines, "Ana", Json{{"prinKitchenTicketInMainPrinter", option}}, "d", true, "0000003"));
        QCOMPARE(usb->sent.size(), 3);
    }
    const QStringList t = EscPosDecoder::decode(usb->sent[2]).texts();
    QCOMPARE(t, (QStringList{"*** COMANDA COCINA ***", "TICKET Nro: 0000003", "CLIENTE: Ana", "PARA LLEVAR", kSep, "1 Completo",
                             "Nota: con palta", "Fecha: d"}));
    usb->sent.clear();
    run(svc()._imprimirComandasCocina(lines, "Ana", Json{{"prinKitchenTicketInMainPrinter", "true"}}, "d", true, "0000003"));
    QVERIFY(usb->sent.isEmpty());
}

void TstTicketPrinter::backendKitchenOrder()
{
    const Json job = {{"venta_id", 812}, {"comprador", "Luis"}, {"servir_llevar", "1"},
                      {"items", Json::array({{{"cocina_id", 1}, {"cantidad", "2"}, {"nombre", "Lomo"}, {"indicaciones", "bien cocido"}},
                                             {{"cocina_id", 2}, {"cantidad", 1}, {"nombre", "Té"}},
                                             {{"cocina_id", 1}, {"cantidad", "1.5"}},
                                             "ignored"})}};
    run(svc().imprimirComandaDesdeServidor(job));
    QTRY_COMPARE(cocina->tickets.size(), 1);
    QTRY_COMPARE(barra->tickets.size(), 1);
    QCOMPARE(EscPosDecoder::decode(cocina->tickets[0]).texts(),
             (QStringList{"*** COMANDA COCINA ***", "TICKET Nro: 812", "CLIENTE: Luis", "PARA LLEVAR", kSep, "2 Lomo",
                          "Nota: bien cocido", "1.5 Producto", "Fecha: 05/03/2026 09:07:03"}));
    QVERIFY(logged("[TicketPrinterService] Comanda remota #812 enviada a cocina IP: 10.0.0.21"));
}

void TstTicketPrinter::backendKitchenQuantities_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("printed");
    QTest::newRow("text 2") << R"({"cantidad":"2"})" << "2 X";
    QTest::newRow("real 2.0") << R"({"cantidad":2.0})" << "2 X";
    QTest::newRow("text 2.0") << R"({"cantidad":"2.0"})" << "2 X";
    QTest::newRow("1.5") << R"({"cantidad":"1.5"})" << "1.5 X";
    QTest::newRow("absent") << R"({})" << "1 X";
    QTest::newRow("words") << R"({"cantidad":"dos"})" << "1 X";
    // Beyond any whole number, or no number at all: as absent.
    QTest::newRow("1e300") << R"({"cantidad":1e300})" << "1 X";
    QTest::newRow("-1e300") << R"({"cantidad":-1e300})" << "1 X";
    QTest::newRow("text 1e300") << R"({"cantidad":"1e300"})" << "1 X";
    QTest::newRow("text inf") << R"({"cantidad":"inf"})" << "1 X";
    QTest::newRow("text nan") << R"({"cantidad":"nan"})" << "1 X";
    QTest::newRow("unsigned beyond range") << R"({"cantidad":18446744073709551615})" << "1 X";
}

void TstTicketPrinter::backendKitchenQuantities()
{
    QFETCH(QString, json);
    QFETCH(QString, printed);
    Json item = *JsonUtil::parse(json);
    item["nombre"] = "X";
    item["cocina_id"] = 1;
    run(svc().imprimirComandaDesdeServidor({{"servir_llevar", "abc"}, {"items", Json::array({item})}}));
    QTRY_COMPARE(cocina->tickets.size(), 1);
    const QStringList t = EscPosDecoder::decode(cocina->tickets[0]).texts();
    QVERIFY2(t.contains(printed), qPrintable(t.join(" | ")));
    QVERIFY(t.contains("PARA COMER AQUI"));
    QVERIFY(t.contains("TICKET Nro: 0"));
}

void TstTicketPrinter::backendKitchenNothingToPrint()
{
    run(svc().imprimirComandaDesdeServidor({{"venta_id", 1}}));
    run(svc().imprimirComandaDesdeServidor({{"venta_id", 1}, {"items", Json::array()}}));
    store.values["impresoras"] = "[]";
    run(svc().imprimirComandaDesdeServidor({{"items", Json::array({{{"nombre", "X"}}})}}));
    QTest::qWait(50);
    QCOMPARE(cocina->connections + barra->connections, 0);
}

void TstTicketPrinter::printerTestTicket()
{
    QVERIFY(run(svc().imprimirPruebaCocinaRed("Parrilla", "WEB via Tótem 1", " 10.0.0.21 ")));
    QTRY_COMPARE(cocina->tickets.size(), 1);
    const QString eq(42, '=');
    QCOMPARE(EscPosDecoder::decode(cocina->tickets[0]).texts(),
             (QStringList{eq, "*** PRUEBA IMPRESORA COCINA ***", "ESTACION: PARRILLA", eq, "IP RED  :  10.0.0.21 :9100",
                          "ORIGEN  : WEB via Tótem 1", "FECHA   : 05/03/2026 09:07:03", QString(42, '-'),
                          "CONEXION TCP/IP ESC/POS EXITOSA"}));
    QVERIFY(logged("[TicketPrinterService] Prueba de cocina impresa en  10.0.0.21 :9100"));
    QVERIFY(run(svc().imprimirPruebaCocinaRed("Barra", "  ", "10.0.0.22")));
    QTRY_COMPARE(barra->tickets.size(), 1);
    QVERIFY(!EscPosDecoder::decode(barra->tickets[0]).texts().join('\n').contains("ORIGEN"));
}

void TstTicketPrinter::printerTestFailure()
{
    route("10.0.0.98", closedLocalPort());
    QVERIFY(!run(svc().imprimirPruebaCocinaRed("X", "o", "10.0.0.98", 9100)));
    QVERIFY(logged("[TicketPrinterService] Error en prueba de cocina (10.0.0.98:9100): "));
    QVERIFY(!run(svc().imprimirPruebaCocinaRed("X", "o", "10.0.0.21", 0)));
}

void TstTicketPrinter::wrap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("short") << "a b" << QStringList{"a b"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("repeated spaces") << "  Obs:   sin   sal " << QStringList{"Obs: sin sal"};
    QTest::newRow("one long word") << QString(100, 'w') << QStringList{QString(42, 'w'), QString(42, 'w'), QString(16, 'w')};
    QTest::newRow("exactly 84") << "a " + QString(84, 'w') << QStringList{"a", QString(42, 'w'), QString(42, 'w')};
    QTest::newRow("fill to 42") << QString(20, 'a') + " " + QString(21, 'b') + " c"
                                << QStringList{QString(20, 'a') + " " + QString(21, 'b'), "c"};
    QTest::newRow("emoji counts once") << QString(41, 'a') + "🍕" << QStringList{QString(41, 'a') + "?"};
}

void TstTicketPrinter::wrap()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(TicketPrinterService::wrapText(text), lines);
}

void TstTicketPrinter::voucherText_data()
{
    QTest::addColumn<QString>("response"); // "<none>" for absent
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // "<none>" for no voucher
    const QString none = "<none>";
    QTest::newRow("text preferred, breaks stripped") << "0210|00|X" << "\r\n\nVOUCHER\n linea \r\n" << "VOUCHER\n linea ";
    QTest::newRow("blank text, no response") << none << "  \n" << none;
    QTest::newRow("cash machine reply") << "0210|00|PAGO EN EFECTIVO  Recibido: $2000" << none << "PAGO EN EFECTIVO  Recibido: $2000";
    QTest::newRow("3 fields, digits only") << "0210|00|12345" << none << none;
    QTest::newRow("3 fields, declined") << "0210|05|TEXTO" << none << none;
    QTest::newRow("json") << "{\"a\":\"b|c\"}" << none << none;
    QTest::newRow("no pipe") << "solo texto" << none << none;
    QTest::newRow("pipes, last non-blank") << "x|VOUCHER FINAL| |" << none << "VOUCHER FINAL";
    QTest::newRow("single field") << "x| |" << none << none;
}

void TstTicketPrinter::voucherText()
{
    QFETCH(QString, response);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    auto opt = [](const QString &s) { return s == "<none>" ? std::nullopt : std::optional<QString>(s); };
    QCOMPARE(TicketPrinterService::resolveVoucherText(opt(response), opt(text)), opt(expected));
}

void TstTicketPrinter::sanitize()
{
    QCOMPARE(TicketPrinterService::sanitizeForEscPos(QStringLiteral("“a” ‘b’ — – • € x\uFFFD 😀 ñ")),
             QStringLiteral("\"a\" 'b' - - * EUR x ? ñ"));
}

QTEST_MAIN(TstTicketPrinter)
#include "tst_ticket_printer.moc"
