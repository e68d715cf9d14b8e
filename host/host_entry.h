// The one call between the platform's entry point and the host: the Windows
// entry point (win32_host.cpp) and main() (main.cpp) both end up here with the
// arguments as UTF-8 texts, argv[0] being the program itself.
#pragma once

int orvantaHostMain(int argc, char **argv);
