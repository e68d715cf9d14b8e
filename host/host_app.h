#pragma once
// The host program's whole sequence, for every platform (the Windows entry
// point adds its console and COM apartment around it).
class QWidget;

namespace Host {

inline constexpr int kExitSuccess = 0;
// The window or the application could not be had; standard error says which.
inline constexpr int kExitFailure = 1;

// The application's one export, in build/data/app.so.
using ApplicationStart = int (*)(QWidget *contentArea, int argc, char **argv);

int run(int argc, char **argv);

} // namespace Host
