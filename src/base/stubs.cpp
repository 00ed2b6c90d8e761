// Stand-ins for base routines that later work builds in full; each says which.
#include <cstring>

#include "base/config.h"

config_t cfg;

// --- configuration: stand-in until init.qvl is read and written -------------
void cfg_clear() { memset(&cfg, 0, sizeof cfg); }

void init_defaults()
{
    cfg.tracelevel = 1;
    cfg.watchdog = 6;
    cfg.usvsense = 0;
    cfg.timeoutwarning = 1;
    cfg.crtsave = 0;
    cfg.scrolldelay = 1;
    cfg.pcisutc = 0;
    cfg.stimeoffset = 1;
    cfg.summertime = 1;
    cfg.callformat = 0;
    strcpy(cfg.boxaddress, "MYCALL.#BAY.DEU.EU");
    strcpy(cfg.boxheader, "Quorvel");
    strcpy(cfg.boxcall, "MYCALL");
    strcpy(cfg.infopath, "info");
}

// --- language texts: stand-in until the language files are read ---------------
// Only the text that a bad typed date prints exists; it is a fixed English
// placeholder, the same in every language.
const char *ms(int n)
{
    if (n == 89)
        return "Invalid date.\n";
    return "";
}
