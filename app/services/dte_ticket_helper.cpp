/*
 * Produces the ESC/POS bytes for the tax-document part of a receipt. generateDteSection waits for
 * stampPicture, which downloads the linked PDF for two print modes and has extractTimbre cut a
 * JPEG out of it, then hands the outcome to buildSection. A failure on the way is logged and
 * turned into an empty optional, which buildSection answers with a QR code of the link, if there
 * is one, and the legend. The legend's address and the download timeout are variables shared by
 * the whole process, so a setter changes them for every later call.
 */
#include "dte_ticket_helper.h"

#include "platform/http_client.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>

using namespace std::chrono_literals;

namespace {
QString g_siiUrl = QStringLiteral("www.sii.cl");
std::chrono::milliseconds g_downloadTimeout = 8s;
} // namespace

QString DteTicketHelper::siiVerifyUrl() { return g_siiUrl; }
void DteTicketHelper::setSiiVerifyUrl(const QString &url) { g_siiUrl = url; }
void DteTicketHelper::setDownloadTimeout(std::chrono::milliseconds timeout) { g_downloadTimeout = timeout; }

std::optional<QImage> DteTicketHelper::extractTimbre(const QByteArray &pdf)
{
    const qsizetype start = pdf.indexOf(QByteArray("\xFF\xD8\xFF", 3));
    if (start < 0) {
        qDebug() << "[DTE Helper] No se encontró marcador JPEG inicial (0xFFD8FF) en el PDF.";
        return std::nullopt;
    }
    qsizetype end = -1;
    // The search runs backwards so that an end marker inside the picture, such as that of an
    // embedded thumbnail, does not cut it short. It starts at size - 2 because each step also
    // reads the byte at i + 1.
    for (qsizetype i = pdf.size() - 2; i > start; --i) {
        if (uchar(pdf[i]) == 0xFF && uchar(pdf[i + 1]) == 0xD9) {
            end = i;
            break;
        }
    }
    if (end < 0) {
        qDebug() << "[DTE Helper] No se encontró marcador JPEG final (0xFFD9) en el PDF.";
        return std::nullopt;
    }
    // end is the index of the marker's first byte, so the + 2 keeps both marker bytes: with start
    // 100 and end 499 the slice is 401 bytes, 100 to 500.
    QByteArray jpeg = pdf.mid(start, end + 2 - start);
    QBuffer buffer(&jpeg);
    QImageReader reader(&buffer, "jpeg");
    const QImage image = reader.read();
    if (image.isNull()) {
        qDebug().noquote() << "[DTE Helper] Excepción extrayendo timbre del PDF:" << reader.errorString();
        return std::nullopt;
    }
    qDebug().noquote() << QStringLiteral("[DTE Helper] Timbre TED decodificado exitosamente: %1x%2").arg(image.width()).arg(image.height());
    return image;
}

QCoro::Task<std::optional<QImage>> DteTicketHelper::fetchTimbreFromPdf(QString url)
{
    qDebug().noquote() << "[DTE Helper] Descargando PDF sellora para timbre: " + url;
    const QUrl address(url);
    // A text without a scheme can still be a valid relative QUrl, so validity alone would let it
    // through to the download.
    if (!address.isValid() || address.scheme().isEmpty()) {
        qDebug().noquote() << "[DTE Helper] Excepción extrayendo timbre del PDF: dirección no válida";
        co_return std::nullopt;
    }
    const HttpResult r = co_await Http::get(address, {}, {.timeout = g_downloadTimeout});
    if (!r.answered()) {
        qDebug().noquote() << "[DTE Helper] Excepción extrayendo timbre del PDF: " + r.describe();
        co_return std::nullopt;
    }
    if (r.status != 200 || r.body.isEmpty()) {
        qDebug().noquote() << "[DTE Helper] Respuesta no exitosa al descargar PDF: " + QString::number(r.status);
        co_return std::nullopt;
    }
    co_return extractTimbre(r.body);
}

// The sale is taken by value and lives in the coroutine across the download; the generator is only
// referenced, so the caller must keep it alive until the task ends.
QCoro::Task<QByteArray> DteTicketHelper::generateDteSection(EscPos::Generator &generator, SyncVentaResult venta)
{
    const std::optional<QImage> picture = co_await stampPicture(venta);
    co_return buildSection(generator, venta, picture);
}

QCoro::Task<std::optional<QImage>> DteTicketHelper::stampPicture(SyncVentaResult venta)
{
    const QString link = venta.linkPdf.value_or(QString());
    const QString mode = venta.modoImpresionDte.toLower().trimmed();
    qDebug().noquote() << QStringLiteral("[DTE Helper] Generando sección DTE. Modo: \"%1\" | Folio: %2 | linkPdf: %3")
                              .arg(mode, venta.folioDte ? QString::number(*venta.folioDte) : QStringLiteral("null"),
                                   venta.linkPdf ? link : QStringLiteral("null"));
    // Any other mode, or an empty link, skips the network and leads to the layout without a
    // picture.
    if ((mode == u"timbre_ted" || mode == u"pdf_sellora") && !link.isEmpty())
        co_return co_await fetchTimbreFromPdf(link);
    co_return std::nullopt;
}

QByteArray DteTicketHelper::buildSection(EscPos::Generator &generator, const SyncVentaResult &venta, const std::optional<QImage> &picture)
{
    using namespace EscPos;
    const QString link = venta.linkPdf.value_or(QString());
    QByteArray out;
    if (picture && !picture->isNull()) {
        QImage img = *picture;
        // Only wider pictures are scaled, keeping their proportions: 1024x400 becomes 512x200,
        // while one 300 wide is printed as it is.
        if (img.width() > kMaxStampWidth)
            img = img.scaledToWidth(kMaxStampWidth, Qt::SmoothTransformation);
        out += generator.feed(1);
        out += generator.rasterImage(img);
        out += generator.text(QStringLiteral("Timbre Electronico SII"), kBoldCenter);
        out += generator.text(QStringLiteral("Res. No 80 de 2014 - Verifique en: ") + siiVerifyUrl(), kCenter, 1);
        return out;
    }
    if (!link.isEmpty()) {
        out += generator.feed(1);
        out += generator.text(QStringLiteral("Consulte su documento digital aqui:"), kCenter, 1);
        out += generator.qrCode(link);
    }
    out += generator.text(QStringLiteral("Timbre Electronico SII"), kCenter);
    out += generator.text(QStringLiteral("Res. No 80 de 2014 - Verifique en:"), kCenter);
    out += generator.text(siiVerifyUrl(), kCenter, 1);
    return out;
}
