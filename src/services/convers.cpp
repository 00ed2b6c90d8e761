// Talk between logged-in sessions and the printing of queued talk lines.
//
// A sender never writes to another session's link: `mbtalk` queues the line
// in every receiving session, and each receiver prints its own queue when it
// is idle at the prompt (the command loop calls `conv_sysmsg`) or in each
// pass of its talk loop. The sender only learns how full the receiver's
// queue was (`conv_notice`).
#include "services/convers.h"

#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/tasklist.h"
#include "link/termio.h"
#include "store/listfile.h"
#include "store/listing.h"
#include "users/cmd.h"
#include "users/login.h"

namespace {
constexpr int TALKLINE_MAX = 299;   // characters of a line typed in the talk loop
constexpr int LOOP_MS = 152;        // the loop's pause between passes
constexpr int TARGET_MAX = 39;      // characters of a target kept for the texts

typedef char callbuf[TARGET_MAX + 1];

// The first word of p (cut to the buffer) and the text behind it, blanks skipped.
char *split_word(char *p, callbuf &word)
{
    p += blankcount(p);
    size_t n = strcspn(p, " ");
    snprintf(word, sizeof word, "%.*s", (int)n, p);
    p += n;
    return p + blankcount(p);
}

// Another session has this call, or it is everybody.
bool reachable(const char *call) { return !strcmp(call, "ALL") || callcount(call, 0, 0); }

void send_line(const char *to, const char *text) { conv_notice(mbtalk(cursession->call, to, text), to); }

// The talk loop's head line, and the command text that the process list shows.
void loop_head(const char *word, const char *target)
{
    put_ms<75>(word, target);
    char cmd[60];
    snprintf(cmd, sizeof cmd, "%s %s", word, target);
    settaskcmd(cmd);
}

// The new-mail notice "<sender> <number>" behind the frame: the message's
// directory line in the user's own mailbox. A notice that cannot be read is dropped.
void mail_notice(const char *text)
{
    session_t *s = cursession;
    callbuf from;
    int number;
    if (strlen(text) < 5 || sscanf(text + 5, "%39s %d", from, &number) != 2)
        return;
    putf("*SYSTEM*: ");
    put_ms<9>(from, number);
    setfield(s->board, s->call);
    put_char('\n');
    s->optkind = 0;
    char arg[CMDARG_SIZE];
    snprintf(arg, sizeof arg, "%d", number);
    mbdir(arg, 0);
}

// A "/" command of the talk loop; false when it ends the loop.
bool loop_command(char *line, const char *word, callbuf &target)
{
    char letter = upcase(line[1]);
    char *p = line + 1 + strcspn(line + 1, " ");   // "/T" and "/Talk" alike
    p += blankcount(p);
    switch (letter) {
    case 'B':
    case 'Q':
        put_ms<76>(word);
        return false;
    case 'U':
    case 'W':
        userlist(1);
        return true;
    case 'C':
    case 'M':
    case 'S':
    case 'T': {
        if (!*p) {
            put_ms<75>(word, target);
            return true;
        }
        callbuf call;
        char *text = split_word(p, call);
        strupr_ascii(call);
        if (*text) {
            call[6] = 0;   // a call with a text: at most 6 characters
            if (reachable(call))
                send_line(call, text);
            else
                conv_notice(0, call);
        } else if (reachable(call)) {
            setfield(target, call);
            loop_head(word, target);
        } else
            conv_notice(0, call);
        return true;
    }
    default:
        putf("/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>\n");
        return true;
    }
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void talk_loop(const char *word, callbuf &target)
{
    session_t *s = cursession;
    char *line = (char *)t_malloc(TALKLINE_MAX + 2, "conv");
    if (!line)
        return;
    loop_head(word, target);
    bool on = true;
    while (on && !s->quit) {
        conv_sysmsg(0);
        if (input_waiting()) {
            get_line(line, TALKLINE_MAX, 1);
            cut_crlf(line);
            if (line[0] == '!' && line[1]) {
                usercmd(line + 1, 1);
                loop_head(word, target);
                s->userjob = UJ_CONVERS;
            } else if (line[0] == '/' && is_letter(line[1]))
                on = loop_command(line, word, target);
            else if (line[0])
                send_line(target, line);
        }
        put_flush();
        settimeout(cfg.usrtimeout);
        wdelay(LOOP_MS);
    }
    t_free(line);
}
} // namespace

int conv_sysmsg(int newline)
{
    settaskfn("conv_sysmsg");
    session_t *s = cursession;
    if (!s)
        return 0;
    int printed = 0;
    while (convblock *b = s->convq) {
        s->convq = b->next;
        if (newline) {
            put_char('\n');
            newline = 0;
        }
        if (b->text[1] == 0x01)
            mail_notice(b->text);
        else
            putf("%s\n", b->text);
        t_free(b);
        printed = 1;
    }
    return printed;
}

void conv_notice(int result, const char *call)
{
    callbuf c;
    setfield(c, call);
    strupr_ascii(c);
    if (result == 0)
        putf("*** %s: user not logged on.\n", c);
    else if (result == 10 || result == 15)
        putf("*** %s: %d lines pending.\n", c, result);
    else if (result >= 20)
        putf("*** %s: too many lines pending.\n", c);
}

void convers(char *arg, const char *word)
{
    settaskfn("convers");
    session_t *s = cursession;
    if (!s)
        return;
    callbuf target;
    char *text = split_word(arg, target);
    strupr_ascii(target);
    s->userjob = UJ_CONVERS;
    if (!reachable(target)) {
        if (is_mailboxname(target))
            conv_notice(0, target);
        else
            put_ms<78>(word);
        return;
    }
    if (*text)
        send_line(target, text);
    else
        talk_loop(word, target);
}
