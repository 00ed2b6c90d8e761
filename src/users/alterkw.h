// The keyword table of the ALTER command, in lookup order (abbreviations
// resolve by it: the longest match, on a tie the earlier row). FBBCHECKMODE
// exists only in programs with the feature fbbcheckmode; the rows behind it
// then move up by one.
#pragma once
#include <array>
#include <cstring>

#include "kernel/features.h"

inline const char *const alter_keywords_all[] = {
    "COMMAND",  "SPEECH",   "FORWARD",      "HELPLEVEL",   "LINES",    "DEFAULT",  "NAME",        "PROMPT",
    "REJECT",   "TTYPW",    "PW",           "LF",          "UMLAUT",   "IDIR",     "UDIR",        "ILIST",
    "ULIST",    "IREAD",    "UREAD",        "CHECK",       "PS",       "STATUS",   "QUOTA",       "NOPURGE",
    "PWLINE",   "READLOCK", "ECHO",         "MYBBS",       "DELETE",   "FDELAY",   "FHOLD",       "RLIMIT",
    "UFWD",     "BINMODE",  "PACLEN",       "FBBCHECKMODE", "LOGINPWTYPE", "SFPWTYPE", "NEWCALL", "DIRFORMAT",
    "AWAY",     "QTH",      "ZIP",          "AWAYENDTIME", "NOTIFICATION", "HTTPSURFACE", nullptr};
constexpr int ALTER_KEYWORDS = sizeof alter_keywords_all / sizeof *alter_keywords_all - 1;
static_assert(ALTER_KEYWORDS == 46, "46 keywords with fbbcheckmode");

// The table of a program with the feature set f (null-terminated, for kwlookup).
inline const char *const *alter_keywords(const features_t &f)
{
    if (f.fbbcheckmode)
        return alter_keywords_all;
    static const auto plain = [] {
        std::array<const char *, ALTER_KEYWORDS> t{};
        int n = 0;
        for (const char *w : alter_keywords_all)
            if (!w || strcmp(w, "FBBCHECKMODE"))
                t[n++] = w;
        return t;
    }();
    return plain.data();
}
