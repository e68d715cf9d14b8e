#pragma once
// How the kiosk's widgets take input on a touch screen with no keyboard:
// buttons and lists never take the keyboard focus when tapped (a tap on a
// button leaves the text field being typed in as it was) and no widget draws
// a keyboard focus rectangle.
namespace TouchInput {
// Applies this to the whole application; once is enough, more is harmless.
void install();
} // namespace TouchInput
