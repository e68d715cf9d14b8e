// UTF-16 to UTF-8 for the Windows command line, Qt-free.
//
// The conversion itself is the system's (WideCharToMultiByte on Windows); it
// is passed in so that the two-step use of it below, which is where mistakes
// hide, runs in the tests on every platform against a stand-in that behaves
// the same way.
#pragma once

#include <string>

namespace WideText {

// `convert(source, sourceLength, target, targetSize)` behaves like
// WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, ...): a sourceLength of
// -1 means "up to and including the terminating zero", a null target asks for
// the size needed, and it answers 0 on invalid UTF-16 or when the target is too
// small.
template <typename Char, typename Convert>
std::string utf8FromWide(const Char *text, Convert &&convert)
{
    if (!text)
        return {};
    // The size query includes the terminating zero; the string needs one less.
    const int withTerminator = convert(text, -1, nullptr, 0);
    const int wanted = withTerminator - 1;
    if (withTerminator <= 0 || wanted <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(wanted), '\0');
    // The buffer has exactly `wanted` bytes and no room for a terminator, so
    // the conversion is told the text's own length: with -1 it would try to
    // write the zero too and fail for every argument.
    const int length = static_cast<int>(std::char_traits<Char>::length(text));
    const int written = convert(text, length, utf8.data(), wanted);
    if (written <= 0)
        return {};
    utf8.resize(static_cast<std::size_t>(written));
    return utf8;
}

} // namespace WideText
