// The one place that keeps passwords typed on a command line out of logs:
// before a line reaches a trace, the command log or the task's command text,
// its secret is replaced by "***". Secrets are the code of PRIV and the value
// of ALTER PW and ALTER TTYPW; the words are resolved the way the commands
// themselves resolve them (abbreviations included, so "a t x" is ALTER TTYPW).
#include <cstring>

#include "base/utils.h"
#include "kernel/features.h"
#include "users/alterkw.h"
#include "users/cmd.h"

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
    int row = cmd_lookup(&cursor);
    if (!row)
        return 0;
    const char *word = cmd_table().words[row - 1];
    char *rest = line + (cursor - line);
    if (!strcmp(word, "PRIV"))
        return mask_rest(rest);
    if (!strcmp(word, "ALTER"))
        return pw_mask_alter(rest);
    return 0;
}
