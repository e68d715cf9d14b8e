#pragma once
// The kiosk's look in one place: the colours, radii and type sizes the screens
// share, as named constants. Screens use these names rather than hex numbers
// of their own; each area keeps its constants in its own section.
#include "platform/json_utils.h"

#include <QColor>
#include <QString>
#include <optional>

namespace Theme {

// A colour text of the kiosk configuration ("#RRGGBB", "#AARRGGBB", the "#"
// optional, any case): "" is transparent; more than eight digits or anything
// unreadable is nullopt, so that each caller keeps its own default.
std::optional<QColor> hexToColor(const QString &text);
// The colour under key of the kiosk configuration: nullopt when the key is
// absent or null or its text names no colour.
std::optional<QColor> configColor(const Json &config, const char *key);
QColor configColor(const Json &config, const char *key, QColor fallback);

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
inline constexpr QRgb kWelcomeCardDefault = 0xFF4CC8F4;   // card and pill without "welcomebgcolor"
inline constexpr QRgb kWelcomeTextDefault = 0xFF000000;   // without "welcomeTextColor"
inline constexpr QRgb kWelcomeContrastYellow = 0xFFFFEB3B; // the pill in high contrast
inline constexpr QRgb kWelcomeDialogCard = 0xFFF8FAFC;    // the dine-in or take-away dialog
inline constexpr QRgb kWelcomeDialogSubtitle = 0xFF64748B;
inline constexpr QRgb kWelcomeDineInAccent = 0xFFEAB308;
inline constexpr QRgb kWelcomeTakeAwayAccent = 0xFF16A34A;
inline constexpr int kWelcomeTopBar = 70;
inline constexpr int kWelcomeBottomBar = 50;
// The group-order controls (invite button, header bar).
inline constexpr QRgb kHybridInviteFrom = 0xFFFF7A2F;
inline constexpr QRgb kHybridInviteTo = 0xFFFF4D4D;
inline constexpr QRgb kHybridInviteGlow = 0x59FF5E3A; // 35 %
inline constexpr QRgb kHybridRim = 0xFFE2E8F0;
inline constexpr QRgb kHybridBoxFill = 0xFFF8FAFC;
inline constexpr QRgb kHybridChipText = 0xFF0F172A;
inline constexpr QRgb kHybridExpandText = 0xFF334155;
inline constexpr QRgb kHybridKioskFallback = 0xFF2563EB;
inline constexpr QRgb kHybridParticipantFallback = 0xFF0D9488;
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
inline constexpr QRgb kOrderHybridFallback = 0xFF0D9488;
// end of ordering screen

// ---- Product screen, option picker, line editor ---------------------------
inline constexpr QRgb kProductBackground = 0xFFF3F4F6;
inline constexpr QRgb kProductEmphasisDefault = 0xFFFF9800;  // add button without EmphasisColor
inline constexpr QRgb kProductSecondaryText = 0xFF9E9E9E;    // description without SecondaryTextColor
inline constexpr QRgb kProductStruckPrice = 0xFF9E9E9E;
inline constexpr QRgb kProductWholesalePrice = 0xFF15803D;
inline constexpr QRgb kProductRequired = 0xFFD32F2F;         // "(Obligatorio seleccionar una)"
inline constexpr QRgb kProductBack = 0xFF6C7A7A;
inline constexpr QRgb kProductAddMissingVariant = 0xFF9E9E9E;
// Wholesale notice: applied / not yet.
inline constexpr QRgb kWholesaleAppliedFrame = 0xFF86EFAC;
inline constexpr QRgb kWholesaleAppliedFill = 0xFFDCFCE7;
inline constexpr QRgb kWholesaleAppliedInk = 0xFF15803D;
inline constexpr QRgb kWholesaleAppliedText = 0xFF166534;
inline constexpr QRgb kWholesalePendingFrame = 0xFFFDE68A;
inline constexpr QRgb kWholesalePendingFill = 0xFFFEF3C7;
inline constexpr QRgb kWholesalePendingIcon = 0xFFB45309;
inline constexpr QRgb kWholesalePendingText = 0xFF92400E;
// Combo content.
inline constexpr QRgb kComboFill = 0xFFFFFBEB;
inline constexpr QRgb kComboFrame = 0xFFFDE68A;
inline constexpr QRgb kComboIcon = 0xFFD97706;
inline constexpr QRgb kComboHeading = 0xFFFF6F00;
inline constexpr QRgb kComboChipFrame = 0xFFFCD34D;
// Variant buttons.
inline constexpr QRgb kVariantChosenFill = 0xFFC8E6C9;
inline constexpr QRgb kVariantChosenFrame = 0xFF4CAF50;
inline constexpr QRgb kVariantChosenInk = 0xFF2E7D32;
inline constexpr QRgb kVariantFill = 0xFFEEEEEE;
inline constexpr QRgb kVariantFrame = 0x64000000;
inline constexpr QRgb kVariantMark = 0x8A000000;
inline constexpr QRgb kOptionFrame = 0x64000000;
// Option picker.
inline constexpr QRgb kPickerChosenFrame = 0xFF4CAF50;
inline constexpr QRgb kPickerChosenFill = 0xFFA5D6A7;
inline constexpr QRgb kPickerFrame = 0xFF9E9E9E;
inline constexpr QRgb kPickerClear = 0xFF5B5B5B;
inline constexpr QRgb kPickerApply = 0xFFE68A00;
inline constexpr QRgb kPickerTick = 0xFFE68A00;
// end of product screen

// ---- Payment screens' views (processing, success, error) -----------------
inline constexpr QRgb kPayBackground = 0xFFF1F5F9;  // behind the view's card
inline constexpr QRgb kPayCard = 0xFFFFFFFF;
inline constexpr QRgb kPayCardRim = 0xFFE2E8F0;
inline constexpr QRgb kPayInk = 0xFF1E293B;         // titles and lines
inline constexpr QRgb kPayMuted = 0xFF64748B;       // second lines
inline constexpr QRgb kPayAccent = 0xFF2563EB;      // the animation, "volver_al_carrito"
inline constexpr QRgb kPayCancel = 0xFFDC2626;      // "anular_compra"
inline constexpr QRgb kPayErrorIcon = 0xFFE53935;
inline constexpr QRgb kPaySuccess = 0xFF16A34A;
inline constexpr int kPayViewWidth = 300;           // pictures and buttons
inline constexpr int kPayButtonHeight = 80;
inline constexpr int kPayCardWidth = 640;            // the processing and success cards
inline constexpr int kPayErrorWidth = 900;           // the error view's column
// end of payment views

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

// ---- Payment-method screens and the order success screen ------------------
// kPayBackground (behind the white card) is shared with the payment views above.
inline constexpr QRgb kPayRim = 0xFFE2E8F0;          // option buttons' frame
inline constexpr QRgb kPayButtonFill = 0xFFF8FAFC;
inline constexpr QRgb kPaySubtitle = 0xFF64748B;
inline constexpr QRgb kPayRed = 0xFFDC2626;          // serial terminal icon, Transbank cloud
inline constexpr QRgb kPayBlue = 0xFF1D4ED8;         // gateway names
inline constexpr QRgb kPayGreen = 0xFF16A34A;        // counter cash
inline constexpr QRgb kPayPink = 0xFFDB2777;         // the card choice of the cash-or-card screen
inline constexpr QRgb kPayTotalFill = 0xFFF0FDF4;    // the amount to pay
inline constexpr QRgb kPayTotalText = 0xFF15803D;
inline constexpr QRgb kSuccessBadgeFill = 0xFFDCFCE7; // the check mark's circle
inline constexpr QRgb kSuccessGreen = 0xFF16A34A;
inline constexpr QRgb kSuccessChipFill = 0xFFF1F5F9;
inline constexpr QRgb kSuccessChipText = 0xFF334155;
inline constexpr QRgb kSuccessCounterFill = 0xFFFFFBEB; // pay-at-counter block
inline constexpr QRgb kSuccessCounterRim = 0xFFFDE68A;
inline constexpr QRgb kSuccessCounterInk = 0xFFB45309;
inline constexpr QRgb kSuccessWarnFill = 0xFFFFF7ED;    // sale not recorded
inline constexpr QRgb kSuccessWarnRim = 0xFFF97316;
inline constexpr QRgb kSuccessWarnText = 0xFF9A3412;
inline constexpr QRgb kSuccessBarTrack = 0xFFE2E8F0;
// end of payment screens

// ---- Cloud card payment screen --------------------------------------------
// The gateway families' accents (chip, amount, "Reintentar").
inline constexpr QRgb kCloudMercadoPago = 0xFF009EE3;
inline constexpr QRgb kCloudBci = 0xFF005691;
inline constexpr QRgb kCloudTransbank = 0xFFD92B38;
inline constexpr QRgb kCloudGetNet = 0xFFE60000;
inline constexpr QRgb kCloudDefault = 0xFF1E3A8A;
inline constexpr QRgb kCloudChipFill = 0xFFF1F5F9;     // the remaining-time chip
inline constexpr QRgb kCloudPrintingFill = 0xFFF0FDF4; // "generando documento" box
inline constexpr QRgb kCloudPrintingText = 0xFF166534;
inline constexpr int kCloudWaitingWidth = 550;
inline constexpr int kCloudResultWidth = 500;
inline constexpr int kCloudAnimationWidth = 200;
inline constexpr int kCloudSuccessWidth = 220;
inline constexpr int kCloudFailedWidth = 180;
inline constexpr int kCloudButtonHeight = 56;
inline constexpr int kCloudCloseButton = 56;
// end of cloud card payment

inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }

} // namespace Theme
