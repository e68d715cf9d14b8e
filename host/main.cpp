// Entry point everywhere but Windows, where wWinMain in win32_host.cpp takes
// its place (it first converts the wide command line to UTF-8).
#include "host_entry.h"

#ifndef _WIN32
int main(int argc, char **argv) { return orvantaHostMain(argc, argv); }
#endif
