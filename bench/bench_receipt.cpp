// Time to build the bytes of a customer receipt for a 40-line order with its
// logo, tax stamp picture and card voucher (downloads excluded: those have
// their own time limits). Printing must never be the slow step of a sale.
#include "escpos_decoder.h"
#include "services/ticket_printer_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <vector>

// Builds one large, fixed receipt and card voucher many times over and prints how long that takes.
// The main function fills a single context, with pattern() drawing the logo and stamp pictures,
// and passes it to every run together with a new generator. The times are collected in
// microseconds and sorted for the median, p90 and maximum. One more receipt is then built untimed
// and decoded once, to time the decoder.
static QImage pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // Integer division makes blocks 3 pixels wide and 5 tall, dark where the two block numbers add
    // up to a multiple of 3: at y = 0, x 0 to 2 is dark, 3 to 8 white, 9 to 11 dark again.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, ((x / 3 + y / 5) % 3) ? qRgb(255, 255, 255) : qRgb(20, 20, 20));
    return img;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TicketPrinterService::ReceiptContext ctx;
    for (int i = 0; i < 40; ++i) {
        Json line = {{"name", "Producto de prueba número " + std::to_string(i)},
                     {"quantity", 1 + i % 3},
                     {"indicaciones", i % 4 == 0 ? "sin sal, bien cocido y con papas fritas aparte 🍟" : ""},
                     {"cambios", i % 5 == 0 ? Json{{"Salsa", "Pebre"}, {"Pan", Json::array({"Integral", "Tostado"})}} : Json::object()},
                     {"adicionales", i % 6 == 0 ? Json{{"Queso", 500}} : Json::object()}};
        ctx.order.lines << ReceiptOrder::Line{line, 1990.0 + i * 10, i % 7 == 0};
    }
    ctx.order.propina = 1500;
    ctx.medioPago = MedioPagoLabel::Transbank;
    ctx.venta.folioDte = 123456;
    ctx.venta.linkPdf = "https://dte.example/doc/123456.pdf";
    ctx.venta.modoImpresionDte = "timbre_ted";
    ctx.ticketNumber = "0000042";
    ctx.total = 150000;
    ctx.pago.authCode = "A1B2C3";
    ctx.pago.last4Digits = "4242";
    ctx.issuer = {{"rzn_soc_emisor", "Sabores del Sur SpA"}, {"Rut", "76.123.456-7"}, {"Direccion", "Av. Prat 123"}, {"Ciudad", "Concepción"}};
    ctx.comprador = QStringLiteral("Ana");
    ctx.date = QStringLiteral("05/03/2026 09:07:03");
    ctx.logo = pattern(220, 90);
    ctx.stamp = pattern(512, 200);
    QString voucher;
    for (int i = 0; i < 30; ++i)
        voucher += QStringLiteral("LINEA %1 DEL VOUCHER DEL TERMINAL  $12.990\n").arg(i);

    // Text that is not a number gives 0 from atoi, raised here to 1, so the list of times is never
    // empty when indexed below.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    std::vector<double> us;
    qsizetype bytes = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        // Made inside the timed part, so its construction counts, and shared by the receipt and
        // the voucher of one run.
        EscPos::Generator g;
        const QByteArray receipt = TicketPrinterService::buildReceiptBytes(g, ctx);
        const QByteArray v = TicketPrinterService::buildVoucherBytes(g, voucher);
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
        bytes = receipt.size() + v.size();
    }
    // The figures are picked by position, so the order matters: with 200 runs the median is
    // element 100 and p90 element 180.
    std::sort(us.begin(), us.end());
    std::printf("bench_receipt: 40-line receipt + stamp 512x200 + logo 220x90 + 30-line voucher: %lld bytes\n",
                static_cast<long long>(bytes));
    std::printf("bench_receipt: median %.0f us, p90 %.0f us, max %.0f us over %d runs\n", us[us.size() / 2],
                us[us.size() * 9 / 10], us.back(), runs);
    std::printf("| receipt bytes, 40 lines + voucher + stamp + logo (median of %d) | %.0f us | printing never the slow step |\n",
                runs, us[us.size() / 2]);

    // The decoder is what the tests read tickets with; its cost matters for the suite.
    EscPos::Generator g;
    // Built before the timer starts, so only decoding is measured; the voucher is left out.
    const QByteArray receipt = TicketPrinterService::buildReceiptBytes(g, ctx);
    QElapsedTimer t;
    t.start();
    const auto decoded = EscPosDecoder::decode(receipt);
    std::printf("bench_receipt: decoding it back: %.0f us, %lld lines\n", double(t.nsecsElapsed()) / 1000.0,
                static_cast<long long>(decoded.lines.size()));
    return 0;
}
