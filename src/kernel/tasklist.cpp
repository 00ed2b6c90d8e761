// Services across all tasks: the talk queue of a session (lines other tasks
// and the system send it), TALK to a call or to all, the session count of a
// call, the user list, the process list PS and the task monitor.
//
// They read other tasks' records between waits, without locks. A talk block
// belongs to the receiving task, so that it is freed with it; a monitor ring
// belongs to the watcher, and the kernel detaches it from the watched task
// when the watcher dies.
#include "kernel/tasklist.h"

#include <cstdio>
#include <cstring>

#include "base/datetime.h"
#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "link/termio.h"

namespace {
// The longest framed line just fits the 100 bytes of convblock.text: 4 characters of frame and
// line end, a sender of up to 15, a piece of 80 and the closing null make 100. Raising this means
// enlarging that field too.
constexpr int TALKPIECE = 80;     // characters a talk line carries
// A six-letter call takes 10 characters with its frame, so the longest text that shares the line,
// 68 characters, ends at column 78.
constexpr int FRAMESHORT = 69;    // shorter texts share the line with the sender

session_t *session_of(int id)
{
    // The range check must come before the table access. Null stands alike for a bad id, an empty
    // slot and a task without a session.
    return id >= 0 && id < MAXTASKS && tasktab[id] ? tasktab[id]->session : nullptr;
}

const char *state_word(int id, const session_t *s)
{
    // The caller's own task is tested first, so its userjob is not looked at. Words are padded to
    // seven characters to keep the calls of userlist in one column.
    if (id == curtid)
        return "You    ";
    switch (s->userjob) {
    case 0: return "Idle   ";
    case 1: return "FwdLink";
    case 2: case 3: return "FwdSend";
    case 4: case 5: return "FwdRecv";
    case 6: case 7: case 8: case 9: case 10: case 11: case 12: return "FBBfwd ";
    case 13: return "Send   ";
    case 14: return "Read   ";
    case 15: return "Cmd    ";
    case 16: return "Search ";
    case 19: return "Tell   ";
    case 23: return "Convers";
    }
    return "";
}

// Bit 0 is 'a', so options of 4 contain only 'c'. The letter must be lower case, or the shift
// count goes out of range.
bool has(uint32_t options, char letter) { return (options >> (letter - 'a')) & 1; }

void dashes()
{
    for (int i = 0; i < 79; i++)
        put_char('-');
    put_char('\n');
}

// Columns must stay in the same order and under the same conditions as in ps_line.
void ps_header(uint32_t o)
{
    putf("Task ");
    if (has(o, 't'))
        putf("TP ");
    if (has(o, 'a'))
        putf("Event  Kdeb ");
    putf(" CPUt Create Input Name    ");
    if (has(o, 'k'))
        putf("Killt ");
    if (has(o, 'n'))
        putf("User ID       ");
    if (has(o, 'm'))
        putf("Mycall   ");
    if (has(o, 'u'))
        putf("Uplink    ");
    if (has(o, 'd'))
        putf("Downlink       ");
    if (has(o, 'c'))
        putf("Bytes ");
    if (has(o, 'r'))
        putf("Board   ");
    if (!has(o, 'm') && !has(o, 'r') && !has(o, 'u'))
        putf(" ");
    putf(" Command\n");
    dashes();
}

// Gives the room left for the command after the chosen columns: with 'a' and 'k' it is 45 - 12 - 6
// = 27. With all eight columns and 't' the sum falls below zero and 0 is returned, which prints no
// command text.
int command_width(uint32_t o)
{
    int w = has(o, 't') ? 42 : 45;
    static const struct {
        char letter;
        int width;
    } cols[] = {{'a', 12}, {'k', 6}, {'n', 14}, {'m', 8}, {'u', 10}, {'d', 14}, {'c', 6}, {'r', 8}};
    for (auto &c : cols)
        if (has(o, c.letter))
            w -= c.width;
    return w > 0 ? w : 0;
}

const char *event_text(const task_t *t)
{
    // A delay is formatted into this shared buffer, so the result holds only until the next call;
    // ps_line prints it at once.
    static char buf[8];
    switch (t->event) {
    case EV_TURN: return "slice";
    case EV_KEY: return "kbhit";
    case EV_DELAY:
        snprintf(buf, sizeof buf, "%u", t->delayms);
        return buf;
    }
    return "other";
}

// Jobs outside the list count as busy, so a new userjob value gets the '*' in PS unless it is
// added here.
bool busy_job(int16_t job)
{
    static const int16_t waiting[] = {0, 1, 4, 6, 8, 9, 10, 11, 12, 13};
    for (int16_t j : waiting)
        if (job == j)
            return false;
    return true;
}

void ps_line(const task_t *t, uint32_t o)
{
    const session_t *s = t->session;
    char mark = ' ';
    // The 'p' mark is shown only to a sysop; other viewers see a blank for such a session.
    if (s && s->sysop)
        mark = 's';
    else if (s && s->pwok && cursession && cursession->sysop)
        mark = 'p';
    putf("%c%3d ", mark, t->tid);
    if (has(o, 't'))
        putf("%2d ", t->channel);
    // The last two digits are flags for a window and a session: "211" is flags 2 with both
    // present.
    if (has(o, 'a'))
        putf("%-6s%3d%d%d ", event_text(t), t->flags, t->win ? 1 : 0, s ? 1 : 0);
    putf("%5s ", durstr((int32_t)t->cputicks, 2));
    // Creation time is measured on the monotonic clock, but last input and kill time on UTC; each
    // difference must stay on the clock of its field.
    putf("%6s", durstr((int32_t)(mono_time() - t->created), 1));
    putf("%6s ", durstr((int32_t)(now_utc() - t->lastinput), 1));
    putf("%-8.8s", strchr(t->name, '.') ? "(system)" : t->name);
    if (has(o, 'k')) {
        // A killtime of 0 means no deadline, and six blanks hold the column.
        if (t->killtime)
            putf("%5s ", durstr((int32_t)(t->killtime - now_utc()), 1));
        else
            putf("      ");
    }
    if (has(o, 'n')) {
        char call[16];
        setfield(call, t->name);
        putf("%-14.14s", s && call_ok(call) ? s->user.name : "");
    }
    if (has(o, 'm'))
        putf("%-9.9s", s ? s->mycall : "");
    if (has(o, 'u')) {
        if (!s)
            putf("          ");
        else if (!strcmp(s->uplink, "TCP/IP") || !strcmp(s->uplink, "HTTP"))
            putf("TCP/IP    ");
        else
            putf("%-9.9s ", s->uplink);
    }
    if (has(o, 'd'))
        putf("%-15.15s", t->downlink);
    if (has(o, 'c')) {
        if (!s)
            putf("      ");
        else {
            // The limits keep the number within four digits: 9999 prints as it is, 10000 as 9k,
            // 10239999 as 9999k and 10240000 as 9M.
            unsigned long bytes = (unsigned long)s->rxbytes + s->txbytes;
            if (bytes <= 9999)
                putf("%4lu  ", bytes);
            else if (bytes > 10239999)
                putf("%4luM ", bytes / 1048576);
            else
                putf("%4luk ", bytes / 1024);
        }
    }
    if (has(o, 'r')) {
        const char *board = "";
        // The board is shown only while fwdmode is 0, and without the part up to its first slash.
        if (s && s->fwdmode == 0) {
            const char *slash = strchr(s->board, '/');
            board = slash ? slash + 1 : s->board;
        }
        putf("%-8.8s", board);
    }
    if (!has(o, 'm') && !has(o, 'r') && !has(o, 'u'))
        putf(" ");
    put_char(t->event == EV_TURN || (s && busy_job(s->userjob)) ? '*' : ' ');
    if (has(o, 'w'))
        putf("%s\n", t->command);
    else
        putf("%.*s\n", command_width(o), t->command);
}

void ps_stacks()
{
    int16_t ids[MAXTASKS];
    int n = task_waitlist(ids);
    putf("Wait:  ");
    for (int i = 0; i < n; i++)
        putf("%d ", ids[i]);
    putf("\nStack: ");
    for (int id = 0; id < MAXTASKS; id++)
        if (tasktab[id])
            putf("%d ", (int)task_stackused(id));
    uint32_t size = task_stack_size();
    putf("(max=%d limit=%d)\n", (int)(size - stackmin), (int)size);
}
} // namespace

int convin(int tid, session_t *s, const char *from, const char *text, int framed)
{
    // The block arrives zeroed, so its next pointer already ends the list. When memory runs out,
    // t_malloc reports at level 3, which ends a task that can switch; the null return matters only
    // where it cannot.
    convblock *b = (convblock *)t_malloc(sizeof(convblock), "conv");
    if (!b)
        return CONVQ_MAX + 1;
    // Until this call the block belongs to the sender and would be freed with it while still in
    // the receiver's queue.
    t_settaskid(b, tid);
    if (!framed)
        snprintf(b->text, sizeof b->text, "%s", text);
    else if (strlen(text) < FRAMESHORT)
        snprintf(b->text, sizeof b->text, "*%s*: %s", from, text);
    else
        snprintf(b->text, sizeof b->text, "*%s*:\n%s", from, text);
    int n = 0;
    // Walking the address of each link lets an empty queue and a filled one take the same append.
    convblock **tail = &s->convq;
    for (; *tail; tail = &(*tail)->next)
        n++;
    // With 18 lines waiting the new one is queued and 19 returned; with 19 waiting it is dropped
    // and 20 returned.
    if (n >= CONVQ_MAX) {
        t_free(b);   // the queue is full: the line is dropped
        return n + 1;
    }
    *tail = b;
    return n + 1;
}

// The result is the queue length from the last delivery, so with several receivers or pieces the
// earlier ones are not reported. It is 0 when no session matched.
int mbtalk(const char *from, const char *to, const char *text)
{
    char sender[16], receiver[16];
    setfield(sender, from);
    setfield(receiver, to);
    strupr_ascii(sender);
    strupr_ascii(receiver);
    bool all = !strcmp(receiver, "ALL");
    int result = 0;
    bool first = true;
    const char *rest = text;
    // The body runs at least once, so an empty text still delivers one line with the sender's
    // call.
    do {
        char piece[TALKPIECE + 1];
        size_t len = strlen(rest), take = len, skip = 0;
        if (len > TALKPIECE) {
            // Cut at the last blank among the 2nd to 80th characters; without
            // one the piece is the first 79 characters.
            take = TALKPIECE - 1;
            // The search stops at index 1, so a piece is never empty and the loop always advances.
            // A blank at index 60 gives a piece of 60 characters, and the next starts at 61.
            for (size_t i = TALKPIECE - 1; i >= 1; i--)
                if (rest[i] == ' ') {
                    take = i;
                    skip = 1;
                    break;
                }
        }
        memcpy(piece, rest, take);
        piece[take] = 0;
        rest += take + skip;
        for (int id = 0; id < MAXTASKS; id++) {
            session_t *s = session_of(id);
            if (id == curtid || !s || !s->call[0] || (!all && strcmp(s->call, receiver)))
                continue;
            // Only the first piece carries the sender; the others follow as plain lines.
            result = convin(id, s, sender, piece, first);
        }
        first = false;
    } while (*rest);
    return result;
}

int callcount(const char *call, int state, int count)
{
    int n = 0;
    for (int id = 0; id < MAXTASKS; id++) {
        session_t *s = session_of(id);
        // A session without a call is nobody's: an empty call finds none.
        if (id == curtid || !s || !s->call[0] || strcmp(s->call, call) || (state && s->userjob != state))
            continue;
        // Any matching session satisfies this query, while the counting form takes only those with
        // direct set. One call can therefore give 1 here and 0 there.
        if (!count)
            return 1;
        if (s->direct)
            n++;
    }
    return count ? n : 0;
}

// Kind 0 only counts. Unlike callcount, the caller's own session is included.
int userlist(int kind)
{
    int n = 0;
    for (int id = 0; id < MAXTASKS; id++) {
        session_t *s = session_of(id);
        if (!s || !s->call[0])
            continue;
        if (kind == 1 || kind == 2) {
            putf("%s  %-6s", state_word(id, s), s->call);
            if (kind == 2) {
                if (s->mycall[0])
                    putf(" > %-9s", s->mycall);
                else
                    putf(" > (n/a)    ");
            }
            if (s->uplink[0])
                putf("  via %s", s->uplink);
            put_char('\n');
        } else if (kind >= 3) {
            // Kinds from 3 up print kind - 2 entries per row: kind 6 breaks before entries 0, 4
            // and 8. The list starts with a line end and finishes without one.
            put_char(n % (kind - 2) ? ' ' : '\n');
            putf("%d:%-6s", s->userjob, s->call);
        }
        n++;
    }
    return n;
}

void listprocess(uint32_t options)
{
    ps_header(options);
    for (int id = 0; id < MAXTASKS; id++) {
        task_t *t = tasktab[id];
        // Tasks without a session appear only with option 'b'.
        if (t && (t->session || has(options, 'b')))
            ps_line(t, options);
    }
    if (has(options, 's'))
        ps_stacks();
    dashes();
}

// No task has the id -1, so an unwatched task matches no watcher.
int monbuf_watcher(const void *watch) { return watch ? ((const monbuf *)watch)->watcher : -1; }

int monitor(int id, uint32_t mode)
{
    task_t *w = id >= 0 && id < MAXTASKS ? tasktab[id] : nullptr;
    if (!w || id == curtid) {
        putf("monitor: invalid task-id.\n");
        return 0;
    }
    // A task has a single watch pointer, so a second watcher is refused instead of displacing the
    // first.
    if (w->watch) {
        putf("monitor: task monitor busy.\n");
        return 0;
    }
    // Zeroed memory makes both indexes equal, which is the empty ring, and clears overflow.
    monbuf *m = (monbuf *)t_malloc(sizeof(monbuf), "monb");
    if (!m)
        return 0;
    m->watcher = (int16_t)curtid;
    m->mode = mode;
    w->watch = m;
    putf("monitor: task %d (%s):\n", id, w->name);
    int last = '\n';
    // A new task in the slot starts unwatched, so the ring tells them apart.
    auto alive = [&] { return tasktab[id] == w && w->watch == m; };
    while (!input_waiting() && alive()) {
        // The ring belongs to the watcher, so it stays readable even after the watched task has
        // ended. The index wraps from 2047 to 0.
        while (m->rd != m->wr) {
            last = m->ring[m->rd];
            m->rd = (int16_t)((m->rd + 1) % MONRING);
            put_char(last);
        }
        // Tested after the ring is drained, so what was stored before the loss is still shown.
        // Setting last to '.' makes the closing line end appear.
        if (m->overflow) {
            putf("\nmonitor: data discarded due to buffer congestion.");
            last = '.';
            break;
        }
        input_wait(274);
    }
    if (last != '\n')
        put_char('\n');
    // Decided before w is touched again: after a death its record may be freed or the slot reused,
    // so only a live task has its watch cleared. That must precede t_free, or the task would keep
    // a pointer to freed memory.
    bool died = !alive();
    if (died)
        putf("monitor: server task died.\n");
    else
        w->watch = nullptr;
    t_free(m);
    return 1;
}
