#include "system_chrome.h"

namespace SystemChrome {
namespace {
QStringList g_requests;
QString g_failNext;

QString name(Orientation o)
{
    switch (o) {
    case Orientation::PortraitUp: return QStringLiteral("portraitUp");
    case Orientation::PortraitDown: return QStringLiteral("portraitDown");
    case Orientation::LandscapeLeft: return QStringLiteral("landscapeLeft");
    case Orientation::LandscapeRight: return QStringLiteral("landscapeRight");
    }
    return {};
}
} // namespace

void setTransparentSystemBars() { g_requests << QStringLiteral("transparentBars"); }

void setPreferredOrientations(const QList<Orientation> &orientations)
{
    if (!g_failNext.isEmpty()) {
        const QString message = std::exchange(g_failNext, QString());
        throw std::runtime_error(message.toStdString());
    }
    QStringList names;
    for (Orientation o : orientations)
        names << name(o);
    g_requests << QStringLiteral("orientations:") + names.join(QLatin1Char(','));
}

QStringList requests() { return g_requests; }
void clearRequests() { g_requests.clear(); }
void failNextOrientationRequest(const QString &message) { g_failNext = message; }
} // namespace SystemChrome
