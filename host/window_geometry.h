// Where the window goes and how big it is, in device pixels. Qt-free so that
// the Windows layer and the tests use the same arithmetic.
#pragma once

namespace HostGeometry {

// The window is laid out for 1280 x 720 at (10, 10) in logical pixels.
inline constexpr int kOriginX = 10;
inline constexpr int kOriginY = 10;
inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 720;
// A monitor at this many dots per inch shows one logical pixel as one device pixel.
inline constexpr double kBaseDpi = 96.0;

struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

// Scale factor of a monitor: its DPI over 96. A DPI that is unknown or
// nonsensical (0, negative) counts as 96 rather than giving an empty window.
inline double scaleForDpi(double dpi) { return dpi > 0 ? dpi / kBaseDpi : 1.0; }

// Each value times the monitor's scale, truncated toward zero the way the
// window system takes whole pixels (1280 at 110 DPI is 1466, not 1467).
inline PixelRect scaledRect(int x, int y, int width, int height, double dpi)
{
    const double scale = scaleForDpi(dpi);
    return {static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(width * scale),
            static_cast<int>(height * scale)};
}

// The window never reaches past its monitor's usable area: on a screen
// narrower or shorter than the kiosk's window (a portrait stand before the
// kiosk goes full screen) it ends at the edge instead of being cut off there.
// availRight and availBottom are one past the area's last pixel.
inline PixelRect fittedTo(PixelRect r, int availRight, int availBottom)
{
    if (availRight > r.x && r.x + r.width > availRight)
        r.width = availRight - r.x;
    if (availBottom > r.y && r.y + r.height > availBottom)
        r.height = availBottom - r.y;
    return r;
}

inline PixelRect kioskWindowRect(double dpi) { return scaledRect(kOriginX, kOriginY, kWidth, kHeight, dpi); }

} // namespace HostGeometry
