#pragma once
// Chilean tax identifier (RUT): cleaning, the DTE form "11111111-1" and the
// modulo-11 check digit. Every call cleans its input itself, so callers may
// pass raw text with dots, blanks or a hyphen.
#include <QString>

class RutValidator
{
public:
    RutValidator() = delete;

    // Keeps only 0-9, k and K, in order, upper-cased.
    static QString clean(const QString &text);
    // The cleaned identifier with "-" before its last character; texts of
    // fewer than two cleaned characters come back cleaned and without a hyphen.
    static QString formatDte(const QString &text);
    // True when the cleaned text has 7 to 9 characters, a body of digits only
    // and the right check character.
    static bool isValid(const QString &text);
    // The check character ("0"-"9" or "K") for a body of digits; empty when
    // the body is not made of digits only.
    static QString checkDigit(const QString &body);
};
