// Throughput of the terminal frame assembler on a noisy byte stream: sale
// responses with vouchers, ACKs and NAKs, separated by line noise, delivered
// in chunks of random size as a serial port hands them over.
#include "services/pos_0210_parser.h"
#include "services/terminal_frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QRandomGenerator rng(20240131);

    const QString sale = QStringLiteral("0210|00|01|597000000001|0|AUT123|0|4242|000123|CR|0|0|0|20240131|101010|"
                                        "       COMERCIO DEMO\n   AV. SIEMPRE VIVA 742\nVENTA CREDITO|CUOTAS 0\n"
                                        "TOTAL:            $10370\nAPROBADO\n");
    const QByteArray frame = TerminalFrame::build(sale);
    QByteArray stream;
    int frames = 0;
    while (stream.size() < 32 * 1024 * 1024) {
        const int noise = rng.bounded(0, 48);
        for (int i = 0; i < noise; ++i) {
            char c;
            do
                c = char(rng.bounded(0, 256));
            while (c == TerminalBytes::STX || c == TerminalBytes::ETX || c == TerminalBytes::ACK
                   || c == TerminalBytes::NAK);
            stream.append(c);
        }
        stream.append(TerminalBytes::ACK);
        stream.append(frame);
        ++frames;
    }
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < stream.size();) {
        const int n = rng.bounded(1, 65);
        chunks << stream.mid(i, n);
        i += n;
    }

    double best = 0;
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
        TerminalFrameAssembler a;
        qint64 got = 0, acks = 0;
        QElapsedTimer t;
        t.start();
        for (const QByteArray &c : chunks)
            a.feed(c, [&](TerminalFrameAssembler::Event &&e) {
                if (e.kind == TerminalFrameAssembler::Event::Kind::Frame)
                    got += e.checkOk ? 1 : 0;
                else
                    ++acks;
            });
        const qint64 ns = t.nsecsElapsed();
        if (got != frames || acks != frames) {
            std::fprintf(stderr, "assembler lost frames: %lld of %d\n", got, frames);
            return 1;
        }
        const double mbps = double(stream.size()) / (1024.0 * 1024.0) / (double(ns) / 1e9);
        best = std::max(best, mbps);
        rates.push_back(mbps);
        std::printf("round %d: %.1f MiB in %.1f ms = %.0f MiB/s, %.2f M frames/s (%lld frames, %lld chunks)\n", round,
                    stream.size() / (1024.0 * 1024.0), ns / 1e6, mbps, got / (double(ns) / 1e9) / 1e6, got,
                    qint64(chunks.size()));
    }
    std::printf("frame assembler best: %.0f MiB/s (a 115200 baud line carries 0.011 MiB/s)\n", best);
    std::sort(rates.begin(), rates.end());
    std::printf("| terminal frame assembler, noisy stream in 1-64 byte chunks (median of %d) | %.0f MiB/s | far above 0.011 MiB/s of the line |\n",
                int(rates.size()), rates[rates.size() / 2]);

    // The sale page's way, for comparison: one growing buffer searched after
    // every chunk of a single response in 9-byte chunks.
    QElapsedTimer t;
    t.start();
    const int reps = 20000;
    for (int r = 0; r < reps; ++r) {
        QByteArray buffer;
        for (qsizetype i = 0; i < frame.size(); i += 9) {
            buffer += frame.mid(i, 9);
            if (Pos0210Parser::hasEtxAfter0210(buffer))
                break;
        }
        if (!Pos0210Parser::extractCleanFrameFromBytes(buffer))
            return 1;
    }
    std::printf("buffer search per chunk: %.1f us per sale response of %lld bytes\n",
                double(t.nsecsElapsed()) / 1e3 / reps, qint64(frame.size()));
    std::printf("| sale response collected by buffer search, 9-byte chunks | %.1f us | |\n", double(t.nsecsElapsed()) / 1e3 / reps);
    return 0;
}
