#include "rut_validator.h"

QString RutValidator::clean(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if ((c >= u'0' && c <= u'9') || c == u'k' || c == u'K')
            out.append(c.toUpper());
    }
    return out;
}

QString RutValidator::formatDte(const QString &text)
{
    const QString c = clean(text);
    if (c.size() < 2)
        return c;
    return c.left(c.size() - 1) + u'-' + c.right(1);
}

QString RutValidator::checkDigit(const QString &body)
{
    if (body.isEmpty())
        return {};
    int sum = 0;
    int factor = 2;
    for (qsizetype i = body.size() - 1; i >= 0; --i) {
        const QChar c = body.at(i);
        if (c < u'0' || c > u'9')
            return {};
        sum += (c.unicode() - u'0') * factor;
        factor = factor == 7 ? 2 : factor + 1;
    }
    const int v = 11 - (sum % 11);
    if (v == 11)
        return QStringLiteral("0");
    if (v == 10)
        return QStringLiteral("K");
    return QString::number(v);
}

bool RutValidator::isValid(const QString &text)
{
    const QString c = clean(text);
    if (c.size() < 7 || c.size() > 9)
        return false;
    const QString expected = checkDigit(c.left(c.size() - 1));
    return !expected.isEmpty() && expected == c.right(1);
}
