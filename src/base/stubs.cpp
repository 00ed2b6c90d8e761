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

// --- file-transfer objects: stand-in until they are built --------------------
// Only the text send exists: the file's text goes to the task's output
// through put_char, with a LF at the end when it lacks one, and a file marked
// by fio_append is deleted when it was sent. No limits, no stop check.
#include <string>

#include "base/fio.h"
#include "kernel/sema.h"
#include "link/termio.h"

struct fio {
    std::string path;
    bool del = false;
};

fio *fio_text_ctor(fio *obj) { return obj ? obj : new fio; }

void fio_dtor(fio *obj, int free)
{
    if (free & 1)
        delete obj;
}

void fio_setname(fio *obj, const char *path)
{
    if (path && *path) {
        obj->path = path;
        obj->del = false;
    }
}

void fio_append(fio *obj) { obj->del = true; }

void fio_send(fio *obj)
{
    FILE *f = obj->path.empty() ? nullptr : s_fopen(obj->path.c_str(), "lrt");
    if (!f)
        return;
    if (obj->del)
        s_fsetopt(f, SO_DELCLOSE);
    int c, last = '\n';
    while ((c = getc(f)) != EOF) {
        put_char(c);
        last = c;
    }
    if (last != '\n')
        put_char('\n');
    s_fclose(f);
}
