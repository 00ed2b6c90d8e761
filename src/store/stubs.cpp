// Stand-ins for routines of the message store's neighbours that later work
// builds in full; each says which, and none pretends that its feature works.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "platform/files.h"
#include "store/listfile.h"


#include "kernel/taskmem.h"
#include "store/msgfile.h"
#include "store/reject.h"

// --- message file and reject rules ------------------------------------------------
// BID database: stand-in until it is built; it draws no BID, so a message
// entered here keeps an empty BID and its header has no '$' word.
const char *newbid() { return ""; }

// Home-address table: stand-in until it is built; no address is completed.
void expand_hadr(char *, int) {}

// Pattern matcher: stand-in until it is built; every pattern is plain text,
// searched for anywhere in the text without regard to ASCII letter case.
struct regex {
    uint32_t flags;
};

regex *regex_init(regex *r)
{
    if (!r)
        r = (regex *)t_malloc(sizeof(regex), "regex");
    if (r)
        r->flags = 1u << ('I' - 'A');
    return r;
}

int regex_match(regex *, const char *pattern, const char *text)
{
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; };
    for (const char *t = text;; t++) {
        const char *a = t, *b = pattern;
        while (*b && *a && up(*a) == up(*b))
            a++, b++;
        if (!*b)
            return 1;
        if (!*t)
            return 0;
    }
}

// --- BID database: stand-in until it is built ---------------------------------
// Nothing is known and nothing is stored.
char *bidseek(const char *) { return nullptr; }
char *bidnewfilename(const char *, const char *) { return nullptr; }
int bidrein(const char *, const char *) { return 0; }

// --- message change operations: stand-in until they are built ---------------------
// Removes a board directory that holds no message file (an entry of exactly 7
// characters not beginning with '.'), with its index and the index's backup;
// the board stays in the tree. Always 0: no TMP board is taken out of the tree.
int rmemptydir(const char *path)
{
    std::string dir = str_lower(path);
    std::vector<pf_dirent> entries;
    if (dir.empty() || dir.back() == '/' || !pf_listdir(dir.c_str(), entries))
        return 0;
    for (const pf_dirent &e : entries)
        if (e.name.size() == 7 && e.name[0] != '.')
            return 0;
    filedel((dir + "/list.qvl").c_str());
    filedel((dir + "/list.bak").c_str());
    rmdir(dir.c_str());
    return 0;
}
