// Stand-ins for routines of the message store's neighbours that later work
// builds in full; each says which, and none pretends that its feature works.
#include <cstdint>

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
