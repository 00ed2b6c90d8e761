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
    cfg.paclen = 0;
    strcpy(cfg.boxaddress, "MYCALL.#BAY.DEU.EU");
    strcpy(cfg.boxheader, "Quorvel");
    strcpy(cfg.boxcall, "MYCALL");
    strcpy(cfg.infopath, "info");
}

// --- file routines and options: stand-ins until the file-routines work -------
// filedel deletes at once without waiting for other users of the file;
// parse_opts knows only the letters S, A, T and N (switched on, each in a
// word of its own or grouped after one '-'), which the memory list needs.
#include "base/fileutil.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "platform/files.h"

int filedel(const char *path) { return pf_remove(path); }

uint32_t parse_opts(char *arg)
{
    uint32_t set = 0;
    for (char *p = arg; *p; p++) {
        if (*p != '-' || (p != arg && p[-1] != ' '))
            continue;
        char *dash = p;
        while (p[1] && strchr("satnSATN", p[1])) {
            set |= 1u << ((p[1] | 0x20) - 'a');
            p[1] = ' ';
            *dash = ' ';
            p++;
        }
    }
    if (cursession) {
        cursession->optset = set;
        cursession->optkeep = 0xFFFFFFFFu;
    }
    return 0xFFFFFFFFu;
}
