// Terminal output and input of the current task: every character goes to the
// task's window, link channel or output file by task_t.outkind, every input
// byte comes from its window, channel or input file by task_t.inkind.
//
// On the way out a session's output is paged ("+?>" after user_t.lines line
// ends), a line end typed by the user asks to stop it, a link gets CR line
// ends (CR LF for a telnet-style caller; bytes put raw are never changed) and
// a push after every packet length of bytes, and the bytes are counted. A
// task that is watched (task_t.watch) copies its traffic into the watcher's
// ring, which the watcher empties (kernel/tasklist.cpp).
#include "link/termio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "base/utils.h"
#include "console/window.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/l2.h"

namespace {
// The packet length that applies: the user's, else the global one.
int packet_length()
{
    if (curuser && curuser->paclen > 0)
        return curuser->paclen;
    return cfg.paclen > 0 ? cfg.paclen : 0;
}

void line_end()
{
    switch (curtask ? curtask->outkind : IO_NONE) {
    case IO_LINK:
        put_raw('\r');
        if (l2_crlf())
            put_raw('\n');
        break;
    case 4:
    case IO_FILECRLF:
        put_raw('\r');
        put_raw('\n');
        break;
    default:
        put_raw('\n');
    }
}

// "+?>" and the user's answer: go on, stop, quit or no more paging.
void page_break()
{
    session_t *s = cursession;
    for (const char *p = "+?>"; *p; p++)
        put_raw(*p);
    char reply[8];
    get_line(reply, 3, 1);
    s->pagelines = 0;
    switch (upcase(reply[0])) {
    case 0:
    case ' ':
        break;
    case 'B':
    case 'Q':
        s->stopcnt++;
        s->quit = 1;
        break;
    case 'C':
        s->continuous = 1;
        break;
    default:
        s->stopcnt++;
    }
}

// Whether the line end ('\n', or '\r' '\n' unless a CR was read already)
// comes next in the file; it is read when it does, else nothing is.
bool lineend_follows(FILE *f, bool after_cr)
{
    long pos = ftell(f);
    if (pos < 0)
        return false;
    int c = getc(f);
    if (c == '\r' && !after_cr)
        c = getc(f);
    if (c == '\n')
        return true;
    clearerr(f);
    fseek(f, pos, SEEK_SET);
    return false;
}

// The next line of the input file, without empty lines; 0 at its end, which
// closes the file and gives the input back to the saved kind. A file read as
// bytes may end its lines in CR LF: the CR goes with the line end.
int file_line(char *buf, int max, int flag)
{
    session_t *s = cursession;
    int limit = abs(max) - 1;
    buf[0] = 0;
    if (s && s->infile && limit > 0) {
        while (fgets(buf, limit + 1, s->infile)) {
            waitevent(EV_TURN);
            size_t len = strlen(buf);
            if (len && buf[len - 1] != '\n' && lineend_follows(s->infile, buf[len - 1] == '\r')) {
                // A line exactly as long as the buffer: its line end is the
                // end of this line, never a line of its own (the caller's
                // buffer holds max + 1 bytes, as for a link's line).
                if (buf[len - 1] == '\r')
                    buf[len - 1] = '\n';
                else if (!flag) {
                    buf[len++] = '\n';
                    buf[len] = 0;
                }
            }
            if (len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n') {
                buf[len - 2] = '\n';
                buf[--len] = 0;
            }
            bool empty = len == 0 || (len == 1 && buf[0] == '\n');
            if (flag && len && buf[len - 1] == '\n')
                buf[len - 1] = 0;
            if (!empty)
                return 1;
            buf[0] = 0;
        }
    }
    buf[0] = 0;
    if (s) {
        if (s->infile)
            s_fclose(s->infile);
        s->infile = nullptr;
        curtask->inkind = s->savedin;
    }
    return 0;
}

bool hidden(const monbuf *m, int direction)
{
    auto has = [m](char letter) { return (m->mode >> (letter - 'A')) & 1; };
    if (session_t *s = cursession) {
        int j = s->userjob;
        if (((j == 3 || j == 7 || j == 14) && has('R')) || ((j == 5 || j == 10 || j == 13) && has('S')) ||
            (j == UJ_LIST && has('D')))
            return true;
    }
    return has(direction == SNOOP_IN ? 'I' : 'O');
}
} // namespace

void putf(const char *fmt, ...)
{
    char buf[PUTF_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int full = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (full > PUTF_MAX)
        trace(2, 0, "putf", "long %.80s", buf);
    for (const char *p = buf; *p; p++)
        put_char((unsigned char)*p);
}

void put_char(int c)
{
    if (c == '\r')
        return;
    if (c != '\n') {
        put_raw(c);
        return;
    }
    bool page = false;
    if (session_t *s = cursession; s && curuser) {
        if (curuser->lines > 0 && !s->continuous && ++s->pagelines >= (uint16_t)curuser->lines)
            page = true;
        else if (!s->stopcnt && input_waiting() == 13)
            s->stopcnt = 1;   // the user pressed Enter to stop
    }
    line_end();
    if (page)
        page_break();
}

void put_raw(int c)
{
    task_t *t = curtask;
    if (!t)
        return;
    if (t->watch)
        snoop_put(c, SNOOP_OUT);
    switch (t->outkind) {
    case IO_WINDOW:
        win_putc(c);
        break;
    case IO_LINK:
        l2_putc(c);
        if (int limit = packet_length(); limit && cursession && ++cursession->pushcnt >= limit)
            put_flush();
        break;
    case IO_FILE:
    case IO_FILECRLF:
        if (cursession && cursession->outfile)
            fputc(c, cursession->outfile);
        break;
    }
    if (cursession)
        cursession->txbytes++;
}

void put_flush()
{
    switch (curtask ? curtask->outkind : IO_NONE) {
    case IO_WINDOW:
        win_cursor();
        break;
    case IO_LINK:
        l2_send();
        break;
    }
}

int out_ready()
{
    switch (curtask ? curtask->outkind : IO_NONE) {
    case IO_WINDOW:
    case IO_FILE:
        return 1;
    case IO_LINK:
        return l2_txroom() > 0;
    }
    return 0;
}

int input_waiting()
{
    switch (curtask ? curtask->inkind : IO_NONE) {
    case IO_NONE:
    case IO_FILE:
        return 1;
    case IO_WINDOW:
        return con_kbhit();
    case IO_LINK:
        return curtask->unread[0] ? 1 : l2_kbhit();
    }
    return 0;
}

int input_gone()
{
    task_t *t = curtask;
    return t && t->inkind == IO_LINK && !l2_isup() && !input_waiting();
}

namespace {
// The next input byte; a binary read takes a link's bytes as they came.
int next_input(bool binary)
{
    task_t *t = curtask;
    if (!t)
        return 0;
    int c = 0;
    switch (t->inkind) {
    case IO_WINDOW:
        c = con_getch() & 0xFF;
        break;
    case IO_LINK:
        c = binary ? l2_getb() : l2_getc();
        break;
    case IO_FILE:
        c = cursession && cursession->infile ? fgetc(cursession->infile) : EOF;
        if (c == EOF)
            return -1;
        break;
    }
    if (t->watch)
        snoop_put(c, SNOOP_IN);
    if (cursession)
        cursession->rxbytes++;
    return c;
}
} // namespace

int get_char() { return next_input(false); }

int get_byte() { return next_input(true); }

int get_binbyte()
{
    int c = get_byte();
    if (c < 0 || (c == '\r' && input_gone()))
        return -1;
    return c;
}

int input_wait(uint16_t ms)
{
    switch (curtask ? curtask->inkind : IO_NONE) {
    case IO_NONE:
    case IO_FILE:
        return 0;   // input is always there
    case IO_WINDOW:
        return con_waitkey(ms);
    case IO_LINK:
        return l2_waitinput(ms);
    }
    return wdelay(ms);
}

void drop_lineend_rest()
{
    if (curtask && curtask->inkind == IO_LINK)
        if (int c = l2_peek(); c == '\n' || c == 0)
            get_char();
}

void unget_line(const char *text)
{
    task_t *t = curtask;
    if (!t || t->inkind != IO_LINK || !text)
        return;
    size_t n = strcspn(text, "\r\n");
    if (strspn(text, " \x1a") >= n)
        return;   // blanks and end marks alone carry nothing
    snprintf(t->unread, sizeof t->unread, "%.*s", (int)n, text);
}

namespace {
// The line given back to the input, as the link reader would deliver it.
void take_unread(task_t *t, char *buf, int max, int flag)
{
    int limit = abs(max);
    int n = (int)strlen(t->unread);
    if (n > limit)
        n = limit;
    memcpy(buf, t->unread, (size_t)n);
    if (!flag && n < limit)
        buf[n++] = '\n';
    buf[n] = 0;
    t->unread[0] = 0;
}
} // namespace

int get_line(char *buf, int max, int flag)
{
    task_t *t = curtask;
    session_t *s = cursession;
    if (!t) {
        buf[0] = 0;
        return 0;
    }
    if (s) {
        s->stopcnt = 0;
        s->pagelines = 0;
    }
    t_unlock(1);
    int result = 1;
    switch (t->unread[0] && t->inkind == IO_LINK ? -1 : t->inkind) {
    case -1:
        take_unread(t, buf, max, flag);
        break;
    case IO_NONE:
        if (t->outkind == IO_FILE && s) {
            if (s->outfile)
                s_fclose(s->outfile);
            s->outfile = nullptr;
            t->inkind = s->savedin;
            t->outkind = s->savedout;
        }
        buf[0] = 0;
        break;
    case IO_WINDOW:
        inputline_win(buf, max, flag);
        break;
    case IO_LINK:
        l2_getline(buf, max, flag);
        break;
    case IO_FILE:
        result = file_line(buf, max, flag);
        break;
    default:
        return 1;   // kinds without input leave the buffer as it is, nothing was read
    }
    if (!result)
        return 0;
    if (s)
        s->rxbytes += (uint32_t)strlen(buf) + 1;
    t->lastinput = now_utc();
    if (t->watch) {
        const char *p = buf;
        for (; *p; p++)
            snoop_put((unsigned char)*p, SNOOP_IN);
        if (p == buf || p[-1] != '\n')   // a line read with its line end has it already
            snoop_put('\n', SNOOP_IN);
    }
    return 1;
}

int stopcheck()
{
    waitevent(EV_TURN);
    session_t *s = cursession;
    if (!s)
        return 0;
    if (!s->stopcnt && input_waiting() == 13)
        s->stopcnt = 1;
    if (s->stopcnt == 1) {
        put_ms<156>();
        s->stopcnt = 2;
    }
    return s->stopcnt;
}

void put_string(const std::string &text)
{
    for (char c : text)
        put_char((unsigned char)c);
}

int ask_yn(const char *arg)
{
    put_ms<155>(arg);
    char reply[8];
    get_line(reply, 4, 1);
    put_char('\n');
    char first = upcase(reply[0]);
    if (!first)
        return -1;
    if (first == 'Y' || first == 'J' || first == 'O')
        return 1;
    // The language's own word for yes: the letter after the first '(' of the question.
    const char *q = strchr(ms(155), '(');
    if (q && q[1] && upcase(q[1]) == first)
        return 1;
    return first == 'N' ? 0 : -1;
}

void snoop_put(int c, int direction)
{
    task_t *t = curtask;
    monbuf *m = t ? (monbuf *)t->watch : nullptr;
    if (!m || hidden(m, direction))
        return;
    // The watcher prints the ring as text, where only LF ends a line: a line
    // end of the link (CR, LF, CR LF or CR NUL, whichever the watched user's
    // program sends or gets) goes in as one LF.
    uint8_t &aftercr = m->aftercr[direction == SNOOP_IN ? 0 : 1];
    bool tail = aftercr && (c == '\n' || c == 0);
    aftercr = c == '\r';
    if (tail)
        return;
    if (c == '\r')
        c = '\n';
    auto full = [m] { return (m->wr + 1) % MONRING == m->rd; };
    for (int tries = 0; t->watch == m && full(); tries++) {
        if (tries == 21) {
            m->overflow = 1;
            return;
        }
        wdelay(282);
    }
    // The watcher frees the ring when it goes; then the task is no longer watched.
    if (t->watch != m)
        return;
    m->ring[m->wr] = (uint8_t)c;
    m->wr = (int16_t)((m->wr + 1) % MONRING);
}
