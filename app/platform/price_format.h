#pragma once
// How amounts are written. Two forms, each defined only here:
//  - the screens' peso format (ordering, product, option picker, cart, line
//    editor): "$ 1.990", the amount rounded to whole pesos, halves away from
//    zero, "." between groups of three digits;
//  - the tickets' and payment screens' form: "$" and the plain whole number
//    ("$12990").
#include "json_utils.h"

#include <QString>

namespace PriceFormat {

// "$ 1.990", "-$ 1.500", "$ 0"; NaN gives "NaN", infinities "$ ∞" / "-$ ∞".
QString format(double amount);
// The screens' wrapper: nothing (absent/null) gives "$0"; numeric text is read
// as a number, unreadable text counting 0; other values are formatted.
QString formatValue(const Json &amount);

// "$" followed by the whole part of the amount in plain digits ("$12990").
QString plain(double amount);
QString plain(long long amount);

} // namespace PriceFormat
