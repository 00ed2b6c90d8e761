// HELP: a topic header is a line beginning with two backslashes; the index
// file holds the help file's time and, per header, the byte position of the
// topic's text, so one topic needs one pass over the index and one seek.
#include "users/help.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "users/login.h"

namespace {
constexpr int HDRLEN = 37;    // header characters kept in the index
constexpr int MAXJUMPS = 10;  // alias jumps before a loop is assumed

bool is_header(const char *line) { return line[0] == '\\' && line[1] == '\\'; }

// Reads one line of at most 80 characters into buf (81 bytes), line end
// removed; a longer line is cut and its rest skipped. -1 at the end.
long read_line(FILE *f, char *buf)
{
    int n = 0, c;
    while ((c = getc(f)) != EOF && c != '\n')
        if (n < 80 && c != '\r')
            buf[n++] = (char)c;
    buf[n] = 0;
    return (c == EOF && n == 0) ? -1 : n;
}

// A language code only of letters and digits names a file in msg/; anything
// else could leave the help directory and is refused.
bool code_ok(const char *code)
{
    size_t n = strlen(code);
    if (n == 0 || n > 3)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!isalnum((unsigned char)code[i]))
            return false;
    return true;
}

// One line of the index: header text and position; false for a damaged line.
bool index_entry(char *line, char *header, long *pos)
{
    char *blank = strrchr(line, ' ');
    if (!blank || blank == line || blank - line > HDRLEN)
        return false;
    char *end;
    long p = strtol(blank + 1, &end, 10);
    if (end == blank + 1 || *end || p < 0)
        return false;
    memcpy(header, line, (size_t)(blank - line));
    header[blank - line] = 0;
    *pos = p;
    return true;
}

// The header matches name (and sub-topic, when given).
bool matches(const char *header, const char *name, const char *sub, bool all)
{
    if (all)
        return true;
    size_t nl = strlen(name);
    if (strncmp(header, name, nl))
        return false;
    if (!sub)
        return true;
    const char *eq = strchr(header, '=');
    const char *dot = strchr(header, '.');
    if (!dot || (eq && dot > eq))
        return false;
    return !strncmp(dot + 1, sub, strlen(sub));
}

void show_index(helprec &h, const char *sub)
{
    put_ms<157>();
    char header[HDRLEN + 1];
    long pos;
    int n = 0;
    while (read_line(h.index, h.line) >= 0) {
        if (!index_entry(h.line, header, &pos))
            continue;
        if (char *eq = strchr(header, '='))
            *eq = 0;
        if (sub && strncmp(header, sub, strlen(sub)))
            continue;
        putf("%-19s", header);
        putf(++n % 4 ? " " : "\n");
    }
    putf("\n");
}

// Copies the topic's text from pos up to the next header.
void show_text(helprec &h, long pos)
{
    if (fseek(h.help, pos, SEEK_SET))
        return;
    while (read_line(h.help, h.line) >= 0 && !is_header(h.line)) {
        if (stopcheck())
            return;
        putf("%s\n", h.line);
    }
}
}   // namespace

void help_line(int count, char c)
{
    for (int i = 0; i < count; i++)
        put_char(c);
    put_char('\n');
}

void help_close(helprec &h)
{
    if (h.help)
        s_fclose(h.help);
    if (h.index)
        s_fclose(h.index);
    h.help = h.index = nullptr;
}

int helpindex(helprec &h)
{
    // The index is written under a work name of its own language and then
    // takes its place, so a reader never meets half an index.
    char work[48];
    snprintf(work, sizeof work, "msg/hidx_%s.$$$", strrchr(h.indexname, '.') + 1);
    FILE *w = s_fopen(work, "swt");
    if (!w)
        return 0;
    s_fsetopt(w, SO_DELDEATH);
    fprintf(w, "%ld\n", (long)filetime(h.helpname));
    rewind(h.help);
    int count = 0;
    bool linestart = true;
    char buf[83];
    while (fgets(buf, sizeof buf, h.help)) {
        size_t n = strlen(buf);
        bool whole = n && buf[n - 1] == '\n';
        if (linestart && is_header(buf)) {
            // the rest of a long header line is not part of it
            if (!whole) {
                int c;
                while ((c = getc(h.help)) != EOF && c != '\n') {}
            }
            buf[strcspn(buf, "\r\n")] = 0;
            fprintf(w, "%1.37s %ld\n", buf + 2, ftell(h.help));
            count++;
            whole = true;
        }
        linestart = whole;
    }
    bool written = !ferror(w);
    s_fclose(w);
    if (!written || file_replace(work, h.indexname)) {
        unlink(work);
        return 0;
    }
    h.index = s_fopen(h.indexname, "srb");
    if (!h.index)
        return 0;
    trace(1, 0, "helpindex", "%d subjects in %s", count, h.helpname);
    return 1;
}

int help_open(helprec &h, const char *code)
{
    if (!code_ok(code))
        return 0;
    char lower[4];
    snprintf(lower, sizeof lower, "%s", code);
    for (char *p = lower; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    snprintf(h.helpname, sizeof h.helpname, "msg/help.%s", lower);
    snprintf(h.indexname, sizeof h.indexname, "msg/helpidx.%s", lower);
    h.help = s_fopen(h.helpname, "srt");
    if (!h.help)
        return 0;
    h.index = s_fopen(h.indexname, "srb");
    if (h.index) {
        long t = -1;
        if (fscanf(h.index, "%ld", &t) != 1 || t != (long)filetime(h.helpname)) {
            s_fclose(h.index);
            h.index = nullptr;
        }
    }
    if (!h.index && !helpindex(h)) {
        s_fclose(h.help);
        h.help = nullptr;
        return 0;
    }
    rewind(h.index);
    read_line(h.index, h.line);   // the help file's time
    return 1;
}

void dohelp(helprec &h, char *arg)
{
    char name[81], subbuf[81];
    char *sub = nullptr;
    while (*arg == ' ')
        arg++;
    snprintf(name, sizeof name, "%s", arg);
    char *cut = strchr(name, ' ');
    if (!cut)
        cut = strchr(name, '.');
    if (cut) {
        *cut = 0;
        char *s = cut + 1;
        while (*s == ' ')
            s++;
        snprintf(subbuf, sizeof subbuf, "%s", s);
        subbuf[strcspn(subbuf, " ")] = 0;
        if (*subbuf)
            sub = subbuf;
    }
    if (!*name)
        strcpy(name, "HELP");
    bool all = !strcmp(name, "ALL");
    if (!help_open(h, ms(MSGSHORT)) && !help_open(h, "GB") && !help_open(h, "DL")) {
        put_ms<112>();
        trace(2, 0, "dohelp", "%s", ms_log<112>().c_str());
        return;
    }
    long indexstart = ftell(h.index);
    if (!strncmp("INDEX", name, strlen(name))) {
        show_index(h, sub);
        return;
    }
    if (all)
        sub = nullptr;
    char prefix[HDRLEN + 8] = "";
    char header[HDRLEN + 1];
    long pos;
    int jumps = 0, shown = 0;
    bool restart = true;
    while (restart) {
        restart = false;
        fseek(h.index, indexstart, SEEK_SET);
        while (read_line(h.index, h.line) >= 0) {
            if (!index_entry(h.line, header, &pos) || !matches(header, name, sub, all))
                continue;
            if (char *eq = strchr(header, '=')) {
                if (all)
                    continue;
                if (++jumps > MAXJUMPS) {
                    trace(2, 0, "help", "cyclic link %s.%s", name, sub ? sub : "");
                    break;
                }
                *eq = 0;
                snprintf(prefix, sizeof prefix, "%s -> ", header);
                snprintf(name, sizeof name, "%s", eq + 1);
                sub = nullptr;
                if (char *dot = strchr(name, '.')) {
                    *dot = 0;
                    snprintf(subbuf, sizeof subbuf, "%s", dot + 1);
                    sub = subbuf;
                }
                restart = true;
                break;
            }
            if (char *dot = strchr(header, '.'))
                *dot = ' ';
            if (char *dot = strchr(prefix, '.'))
                *dot = ' ';
            int width = (int)(strlen(header) + strlen(prefix) + 6);
            putf("\n");
            help_line(width, ':');
            putf(":: %s%s ::\n", prefix, header);
            help_line(width, ':');
            long back = ftell(h.index);
            show_text(h, pos);
            shown++;
            if (!all || stopcheck())
                break;
            fseek(h.index, back, SEEK_SET);
        }
    }
    if (!shown)
        put_ms<158>(name, sub ? sub : "*");
}

void mbhelp(char *arg)
{
    helprec h{};
    strupr_ascii(arg);
    dohelp(h, arg);
    help_close(h);
}
