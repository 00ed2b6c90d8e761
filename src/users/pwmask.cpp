// The one place that keeps passwords typed on a command line out of logs:
// before a line reaches a trace, the command log or the task's command text,
// its secret is replaced by "***". Secrets are the code of PRIV and the value
// of ALTER PW and ALTER TTYPW, also where the sysop's SETUSER passes them to
// ALTER for another call, and in the command that EXPORT runs; the words are
// resolved the way the commands themselves resolve them (abbreviations
// included, so "a t x" is ALTER TTYPW).
#include <cstring>

#include "base/utils.h"
#include "kernel/features.h"
#include "users/alterkw.h"
#include "users/cmd.h"
#include "users/sysop.h"

namespace {
// Replaces the text from `secret` to the end by "***" when there is any.
int mask_rest(char *secret)
{
    if (*secret == '=')
        secret++;
    while (*secret == ' ')
        secret++;
    if (!*secret)
        return 0;
    strcpy(secret, "***");
    return 1;
}

// Behind the word at p and its blanks.
char *next_word(char *p)
{
    while (*p && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    return p;
}
} // namespace

int pw_mask_alter(char *args)
{
    static const features_t none{};
    const char *cursor = args + blankcount(args);
    int kw = kwlookup(alter_keywords(features ? *features : none), &cursor, 0);
    if (!kw)
        return 0;
    const char *word = alter_keywords(features ? *features : none)[kw - 1];
    if (strcmp(word, "PW") && strcmp(word, "TTYPW"))
        return 0;
    return mask_rest(args + (cursor - args));
}

int pw_mask(char *line)
{
    const char *cursor = line + blankcount(line);
    if (int row = cmd_lookup(&cursor)) {
        const char *word = cmd_table().words[row - 1];
        char *rest = line + (cursor - line);
        if (!strcmp(word, "PRIV"))
            return mask_rest(rest);
        if (!strcmp(word, "ALTER"))
            return pw_mask_alter(rest);
        return 0;
    }
    cursor = line + blankcount(line);
    const char *word = sysop_row(&cursor);
    if (!word)
        return 0;
    char *rest = line + (cursor - line);
    if (!strcmp(word, "SETUSER"))   // SETUSER <call> <keyword> <value>
        return pw_mask_alter(next_word(rest));
    if (!strcmp(word, "EXPORT")) {   // EXPORT [-options] <file> <command>
        while (rest[0] == '-' && ((rest[1] | 0x20) >= 'a' && (rest[1] | 0x20) <= 'z'))
            rest = next_word(rest);
        return pw_mask(next_word(rest));
    }
    return 0;
}
