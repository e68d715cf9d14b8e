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
inline constexpr QRgb kOrderLeftBar = 0xFFE0E0E0;        // category column without a colour
inline constexpr QRgb kOrderHeadingDefault = 0xFFE0E0E0; // "Categorías" without MainTextColor
inline constexpr QRgb kOrderSecondaryText = 0xFF9E9E9E;  // category description
inline constexpr QRgb kOrderTileSelected = 0xFF607D8B;   // selected tile tint (at 20 %), swap icon
inline constexpr QRgb kOrderTileSelectedContrast = 0xFFFFF59D;
inline constexpr QRgb kOrderContrastYellow = 0xFFFFEB3B; // high-contrast accents
inline constexpr QRgb kOrderLowReachBar = 0xFF4A148C;
inline constexpr QRgb kOrderCardPanel = 0xFFF8FAFC;      // picture band
inline constexpr QRgb kOrderCardLoading = 0xFFF1F5F9;    // picture loading or missing
inline constexpr QRgb kOrderIconGrey = 0xFF9E9E9E;
inline constexpr QRgb kOrderLowStock = 0xFFEA580C;
inline constexpr QRgb kOrderOffer = 0xFFE65100;          // flash offers without a colour
inline constexpr QRgb kOrderOfferPlaceholder = 0xFFEEEEEE;
inline constexpr QRgb kOrderOfferSubtitle = 0xFF616161;
inline constexpr QRgb kOrderBarTotalLabel = 0xFF757575;
inline constexpr QRgb kOrderBarActivity = 0xFFEA580C;
inline constexpr QRgb kOrderTakeAwayFill = 0xFFFEF3C7;
inline constexpr QRgb kOrderTakeAwayRim = 0xFFFDE68A;
inline constexpr QRgb kOrderTakeAwayIcon = 0xFFB45309;
inline constexpr QRgb kOrderTakeAwayText = 0xFF92400E;
inline constexpr QRgb kOrderDineInFill = 0xFFDBEAFE;
inline constexpr QRgb kOrderDineInRim = 0xFFBFDBFE;
inline constexpr QRgb kOrderDineInIcon = 0xFF1D4ED8;
inline constexpr QRgb kOrderDineInText = 0xFF1E40AF;
inline constexpr QRgb kOrderInviteFrom = 0xFFFF7A2F;
inline constexpr QRgb kOrderInviteTo = 0xFFFF4D4D;
inline constexpr QRgb kOrderHybridFallback = 0xFF0D9488;
// end of ordering screen

// ---- Product screen, option picker, line editor ---------------------------
// end of product screen

// ---- Cart screen, checkout, dine-in page ----------------------------------
// end of cart screen

inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }

} // namespace Theme
