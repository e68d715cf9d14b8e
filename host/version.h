// The program's version, shared by the code and the Windows resources (so it
// must stay plain preprocessor text that the resource compiler understands).
#pragma once

#define ORVANTA_VERSION_TEXT "1.0.11+12"
#define ORVANTA_VERSION_NUMBERS 1, 0, 11, 12
