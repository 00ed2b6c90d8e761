// Stand-in until the language texts exist: the EXTRACT sysop command of a build
// without the feature says that it is not there in plain words instead of the
// numbered language text.
#include "console/window.h"
#include "link/termio.h"

void extract_absent() { putf("%s: not available in this build.\n", "EXTRACT"); }
