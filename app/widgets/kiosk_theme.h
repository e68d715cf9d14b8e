#pragma once
// The kiosk's look in one place: the colours, radii and type sizes the screens
// share, as named constants. Screens use these names rather than hex numbers
// of their own; each area keeps its constants in its own section.
#include <QColor>

namespace Theme {

// ---- Shared ---------------------------------------------------------------
inline constexpr QRgb kSlate900 = 0xFF0F172A;
inline constexpr QRgb kSlate800 = 0xFF1E293B;
inline constexpr QRgb kGreen600 = 0xFF16A34A;
inline constexpr QRgb kNoticeRed = 0xFFF44336;
inline constexpr QRgb kNoticeDarkRed = 0xFFD32F2F;
inline constexpr QRgb kNoticeGreen = 0xFF4CAF50;
inline constexpr QRgb kNoticeOrange = 0xFFFF9800;
// A notice that names no colour: the usual dark grey of a bottom notice.
inline constexpr QRgb kNoticeDefault = 0xFF323232;
// The red accent of the forced logout's notice.
inline constexpr QRgb kNoticeRedAccent = 0xFFFF5252;
// end of shared

// ---- Welcome screen -------------------------------------------------------
// end of welcome screen

// ---- Ordering screen and product card -------------------------------------
// end of ordering screen

// ---- Product screen, option picker, line editor ---------------------------
// end of product screen

// ---- Cart screen, checkout, dine-in page ----------------------------------
// end of cart screen

inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }

} // namespace Theme
