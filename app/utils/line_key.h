#pragma once
// Cart line keys. Two lines with equal choices must get equal keys wherever
// they were made (product screen, line editor, quick add), so that the cart
// adds them up on one line; every caller that builds a key goes through here.
//
// A full key has four parts joined by "-": the product id, then the 30-bit
// string hash of the options' compact JSON (groups sorted by name), of the
// chosen variants' compact JSON array (sorted), and of the note.
#include "platform/json_utils.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace LineKey {

// 30-bit string hash over the text's UTF-16 code units; never 0.
// hashString("") == 1, hashString("abc") == 756227931.
std::uint32_t hashString(const QString &text);

// Compact JSON text (no white space, non-ASCII written unchanged, control
// characters escaped as \b \t \n \f \r or \u00xx).
QString compactJson(const Json &value);

// The options' text: a new object with the groups sorted by name (UTF-16
// code-unit order), each value as stored (text, list in choosing order, null).
QString optionsText(const Json &cambios);
// The chosen variants' text: the names sorted, as a JSON array ("[]" for none).
QString variantsText(QStringList names);

// The four-part key of the product screen and the line editor.
QString generate(long long productoId, const Json &cambios, const QStringList &variantesSeleccionadas,
                 const QString &indicaciones);
// The quick add's three-part key: id, hash of "" and hash of "{}".
QString quickAdd(long long productoId);
// Cross-selling's key: the id followed by "-crosssell".
QString crossSell(long long productoId);

} // namespace LineKey
