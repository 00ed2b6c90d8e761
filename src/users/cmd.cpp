// The command loop of a logged-in session and the interpretation of one
// command line: the loop prompts, reads a line, splits it at ';' and keeps
// the bad-command count (an empty line counts 1, an unknown or refused
// command 5, an executed one clears it; above 30 the session ends).
// `usercmd` looks the first word up in the program's command table
// (users/cmdtable.cpp), applies the refusals and runs the row's action.
//
// A command line reaches the level-0 trace, the sysop's command log
// (trace/cmdlog.qvl) and the task's command text (the process list and the
// watchdog show it) only with its password masked (users/pwmask.cpp).
//
// Also here: the daily quota test, the VERSION command and its path helpers.
#include "users/cmd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "services/runutil.h"

namespace {
constexpr int INPUT_MAX = 80;      // characters of an input line the loop reads
constexpr int IDLE_MS = 235;       // the loop's longest wait for input (talk lines are shown between)

void add_points(int n)
{
    session_t *s = cursession;
    int v = s->errcount + n;
    s->errcount = (uint8_t)(v > 255 ? 255 : v);
}

void line_break()
{
    if (cursession->user.lf != 6)
        put_char('\n');
}


bool is_row(const cmdrow *r, const char *word) { return r && !strcmp(r->word, word); }
} // namespace

void cmd_bad(const char *line)
{
    put_ms<81>(line);
    if (cursession->user.helplevel)
        put_ms<82>();
    add_points(5);
}

void cmd_later(const cmdrow &row) { put_ms<165>(row.word); }

int cmd_refused(int activity)
{
    if (!cursession || cursession->userjob != activity)
        return 0;
    cmd_bad(curtask->command);
    return 1;
}

int usercmd(const char *input, int interactive)
{
    settaskfn("usercmd");
    session_t *s = cursession;
    if (!s || !input)
        return 1;
    // 4 bytes of room behind the longest line for the mask "***".
    char line[CMDLINE_MAX + 8];
    snprintf(line, CMDLINE_MAX + 1, "%s", input);
    if (!strncmp(line, "\x1b[A", 3) && curtask->command[0]) {
        // Cursor up repeats the last command, never one whose secret was masked.
        char last[sizeof line];
        snprintf(last, CMDLINE_MAX + 1, "%s", curtask->command);
        snprintf(line, CMDLINE_MAX + 1, "%s", pw_mask(last) ? "" : curtask->command);
    }
    char *p = line + blankcount(line);
    size_t len = strlen(p);
    while (len && (p[len - 1] == ' ' || p[len - 1] == '\r'))
        p[--len] = 0;
    char shown[sizeof line];
    memcpy(shown, p, len + 1);
    pw_mask(shown);
    settaskcmd(shown);
    if (s->quit)
        return 1;
    if (interactive && s->user.echo && curtask->inkind == IO_LINK)
        putf("%s", p);
    if (s->fsmode && features && features->dudadado) {
        fs_command(p);
        return 0;
    }
    if (!*p) {
        line_break();
        add_points(1);
        return 1;
    }
    trace(0, 0, s->call, "%s", shown);
    if (s->sysop) {
        char logged[sizeof line];
        memcpy(logged, shown, sizeof logged);
        cmdlog(logged);
    }

    const char *cursor = p;
    int rowno = cmd_lookup(&cursor);
    const cmdtable &t = cmd_table();
    const cmdrow *row = rowno ? t.rows[rowno - 1] : nullptr;
    if (row && !is_row(row, "READ") && !is_row(row, "QUIT") && !is_row(row, "BYE") && !is_row(row, "EXIT") &&
        !is_row(row, "LOGOUT")) {
        line_break();
        if (!is_row(row, "PW") && !is_row(row, "SYSOP") && s->userjob != UJ_CONVERS)
            newlines();
    }
    if (!row) {
        if (features && features->runutils && runutil_exec(p)) {
            s->errcount = 0;
            return 0;
        }
        if (s->sysop && mbsysop(p)) {
            s->errcount = 0;
            return 0;
        }
        line_break();
        cmd_bad(shown);
        return 1;
    }
    if (((row->refuse & RF_R) && (s->user.status & 8)) || ((row->refuse & RF_T) && s->userjob == UJ_TELL) ||
        ((row->refuse & RF_C) && s->userjob == UJ_CONVERS)) {
        cmd_bad(shown);
        return 1;
    }
    if ((row->refuse & RF_P) && cfg.userpw >= 2 && !s->pwok && !s->sysop) {
        put_ms<167>();
        return 1;
    }
    char arg[CMDARG_SIZE];
    snprintf(arg, sizeof arg, "%s", cursor);
    row->run(arg, *row);
    s->errcount = 0;
    return 0;
}

void cmdloop(int prompt)
{
    settaskfn("cmdloop");
    session_t *s = cursession;
    if (!s)
        return;
    s->userjob = UJ_IDLE;
    bool prompt_due = prompt != 0;
    while (!s->quit && s->errcount <= CMD_BADLIMIT) {
        if (prompt_due) {
            newlines();
            if (s->fsmode && features && features->dudadado)
                fs_prompt();
            else {
                if (s->user.helplevel)
                    put_ms<91>();
                char text[81];
                putf("%s", makro_expand(s->user.prompt, text));
            }
            put_flush();
            prompt_due = false;
        }
        if (!input_waiting()) {
            if (conv_sysmsg(1))
                prompt_due = true;
            else
                input_wait(IDLE_MS);
            continue;
        }
        char line[INPUT_MAX + 2];
        get_line(line, INPUT_MAX, 1);
        s->userjob = UJ_CMD;
        cut_crlf(line);
        if (line[0] != ';' && strchr(line, ';')) {
            char *state = nullptr;
            for (char *part = strtoken(line, ";", &state); part; part = strtoken(nullptr, ";", &state))
                usercmd(part, 1);
        } else
            usercmd(line, 1);
        s->userjob = UJ_IDLE;
        s->continuous = 0;
        settimeout(cfg.usrtimeout);
        prompt_due = !input_waiting() || (s->user.echo && curtask->inkind == IO_LINK);
        waitevent(EV_SWITCH);
    }
}

int quotacheck()
{
    session_t *s = cursession;
    if (!s || !cfg.userquota || s->sysop || s->user.status == 1)
        return 0;
    uint64_t used = (uint64_t)s->user.todaybytes + s->rxbytes + s->txbytes;
    if ((uint64_t)cfg.userquota * 1000 >= used)
        return 0;
    put_ms<79>(cfg.userquota);
    put_ms<80>();
    return 1;
}

const char *homepath(const char *home, const char *path)
{
    static std::string out;
    if (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':')) {
        out = path;
        return out.c_str();
    }
    out = home;
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    // Only the appended part is lower-cased: the home directory keeps its case.
    for (const char *c = path; *c; c++)
        out += (*c >= 'A' && *c <= 'Z') ? (char)(*c - 'A' + 'a') : *c;
    return out.c_str();
}

const char *diskfree_text(const char *path, int total)
{
    static char buf[24];
    long kb = (long)dfree(path, total ? 1 : 0);
    if (kb < 10000)
        snprintf(buf, sizeof buf, "%ld kB", kb);
    else
        snprintf(buf, sizeof buf, "%ld MB", kb / 1024);
    return buf;
}

namespace {
// One "label path : free  (total)" line of VERSION.
void path_line(const char *fmt, const char *path)
{
    putf(fmt, path, diskfree_text(path, 0));
    putf("  (%s)\n", diskfree_text(path, 1));
}

// The words of a blank-separated list in lines of at most 40 characters.
void word_lines(const char *words)
{
    std::string line;
    for (const char *w = words; *w;) {
        size_t n = strcspn(w, " ");
        if (n) {
            if (!line.empty() && line.size() + 1 + n > 40) {
                putf("%s\n", line.c_str());
                line.clear();
            }
            if (!line.empty())
                line += ' ';
            line.append(w, n);
        }
        w += n;
        while (*w == ' ')
            w++;
    }
    if (!line.empty())
        putf("%s\n", line.c_str());
}

void dudadado_lines()
{
    putf("Dudadado:  ");
    if (!strncmp(cfg.fspath, "off", 3)) {
        putf("disabled\n");
        return;
    }
    if (!cfg.fspath[0]) {
        putf("not defined\n");
        return;
    }
    char areas[sizeof cfg.fspath];
    snprintf(areas, sizeof areas, "%s", cfg.fspath);
    bool first = true;
    char *state = nullptr;
    for (char *a = strtoken(areas, " ", &state); a; a = strtoken(nullptr, " ", &state)) {
        bool rw = *a == '+';
        const char *dir = rw ? a + 1 : a;
        if (!first)
            putf("           ");
        first = false;
        if (!isdir(dir))
            putf(rw ? "*%-31s : not existing\n" : "%-32s : not existing\n", dir);
        else
            path_line(rw ? "*%-31s : %s" : "%-32s : %s", dir);
    }
}
} // namespace

void mbversion()
{
    putf("Date: %s\n", datestr(now_utc(), 12));
    putf("\nQuorvel V1.06 (DOS)%s", cfg.callformat ? " (CB)" : "");
    putf("\nPacket-radio mailbox, built for Linux from the DOS design.\n");
    putf("Compiled %s %s", __DATE__, __TIME__);
    const char *words = feature_list();
    if (*words) {
        putf(" with support for:\n");
        word_lines(words);
    } else
        put_char('\n');
    putf("Uptime: %s\n", durstr((int32_t)(now_utc() - starttime), 1));
    putf("%s\n", cpuinfo());
    putf("PR-Interface: ");
    tnc_info();
    putf("Available Memory                            : %s kB\n", freemem(0));
    path_line("Info-Path: %-32s : %s", homepath(homedir.c_str(), cfg.infopath));
    path_line("User-Path: %-32s : %s", homepath(homedir.c_str(), cfg.userpath));
    path_line("QVL-Home:  %-32s : %s", homedir.c_str());
    if (features && features->dudadado)
        dudadado_lines();
}
