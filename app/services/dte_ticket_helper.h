#pragma once
// The electronic tax document's section of the receipt: the document's stamp
// picture (taken from its PDF) or a QR code of its link, and the tax
// authority's legend.
#include "offline_sync_service.h"
#include "platform/escpos.h"

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <chrono>
#include <optional>

class DteTicketHelper
{
public:
    DteTicketHelper() = delete;

    // The bytes of the section; never fails: every problem ends in the layout
    // without the picture.
    static QCoro::Task<QByteArray> generateDteSection(EscPos::Generator &generator, SyncVentaResult venta);
    // The two halves of it: the picture the print mode asks for (downloaded),
    // and the bytes of the section with that picture or without one.
    static QCoro::Task<std::optional<QImage>> stampPicture(SyncVentaResult venta);
    static QByteArray buildSection(EscPos::Generator &generator, const SyncVentaResult &venta, const std::optional<QImage> &picture);
    // The stamp picture: the JPEG embedded in the PDF at the address, from the
    // first JPEG start marker to the last end marker; nothing on any failure.
    static QCoro::Task<std::optional<QImage>> fetchTimbreFromPdf(QString url);
    // The same extraction over bytes already downloaded.
    static std::optional<QImage> extractTimbre(const QByteArray &pdf);

    // The address printed in the legend, where a receipt can be checked.
    static QString siiVerifyUrl();
    static void setSiiVerifyUrl(const QString &url);

    static constexpr int kMaxStampWidth = 512;
    static void setDownloadTimeout(std::chrono::milliseconds timeout); // 8 s
};
