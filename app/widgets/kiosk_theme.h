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
// end of shared

// ---- Welcome screen -------------------------------------------------------
// end of welcome screen

// ---- Ordering screen and product card -------------------------------------
// end of ordering screen

// ---- Product screen, option picker, line editor ---------------------------
// end of product screen

// ---- Cart screen, checkout, dine-in page ----------------------------------
inline constexpr QRgb kCartBackground = 0xFFF1F5F9;   // behind the white card
inline constexpr QRgb kCartSavingGreen = 0xFF15803D;  // wholesale prices, savings
inline constexpr QRgb kCartHintAmber = 0xFFB45309;    // wholesale hint; "Para llevar" chip
inline constexpr QRgb kCartDineInBlue = 0xFF1D4ED8;   // "Comer aquí" chip
inline constexpr QRgb kCartGroupOrange = 0xFFF97316;  // group-mode chips, default participant colour
inline constexpr QRgb kCartGroupSlate = 0xFF475569;   // unselected group-mode chip text
inline constexpr QRgb kCartGroupBlue = 0xFF2563EB;    // the kiosk's group colour fallback
inline constexpr QRgb kCartTipNone = 0xFF455A64;      // selected "Sin Propina"
inline constexpr QRgb kCartTipIcon = 0xFFEAB308;      // tip box heading icon
inline constexpr QRgb kCartDefaultAccent = 0xFF1E88E5; // name dialog accent without EmphasisColor
inline constexpr QRgb kCartBackOrange = 0xFFFF9800;   // back button without EmphasisColor
inline constexpr QRgb kCartError = 0xFFDC2626;        // name field error
inline constexpr QRgb kCartGrey = 0xFF64748B;
inline constexpr QRgb kCartLightGrey = 0xFFE2E8F0;
inline constexpr QRgb kCartBoxGrey = 0xFFF8FAFC;
inline constexpr QRgb kCrossSellStar = 0xFFF59E0B;
inline constexpr QRgb kCrossSellStarBg = 0xFFFEF3C7;
inline constexpr QRgb kCrossSellInCartBg = 0xFFF0FDF4;
inline constexpr QRgb kCrossSellInCartBorder = 0xFF86EFAC;
inline constexpr QRgb kCrossSellRemoveRed = 0xFFDC2626;
inline constexpr QRgb kDineInBorder = 0xFF90A4AE;     // blue-grey frame of the two choices
// end of cart screen

inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }

} // namespace Theme
