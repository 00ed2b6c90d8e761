// Popup boxes over all windows, the three dialogs (input box, yes/no question,
// message box), the line editor with its history of 10 lines, and the answer
// of the EXTRACT command in a program without it.
//
// A box belongs to the task that opened it: it becomes that task's current
// window until it is closed, and while any box is open the window table is
// not reordered. Keys reach a box through the task's key ring.
#include <cstdio>
#include <cstring>

#include "base/texts.h"
#include "console/window.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"

namespace {
// Puts a box over the screen, talks to the user in it and brings the old cells back. Opening
// copies the cells beneath, enters the box in the window table and makes it current; closing
// undoes this and returns to the window kept in prev. The dialogs draw and read keys between the
// two, so an opened box must be closed on every way out. The line editor works in whatever window
// is current, and its callers share one history.
constexpr int HISTLINES = 10, HISTLEN = 60;
char history[HISTLINES][HISTLEN];
int histidx;   // next line to write

// curwin steers the drawing, while the task's win tells which window has the focus, so the two
// change together. Without a running task only curwin is set.
void set_taskwin(win_t *w)
{
    curwin = w;
    if (curtask)
        curtask->win = w;
}
} // namespace

void lineedit_reset()
{
    memset(history, 0, sizeof history);
    histidx = 0;
}

win_t *boxwopen(int x, int y, int width, int height)
{
    // A pending redraw gets time to run before the cells beneath are copied; outdated cells would
    // come back when the box closes.
    if (!boxes_open && redrawreq)
        wdelay(101);
    int slot = -1;
    for (int i = 0; i < MAXWIN && slot < 0; i++)
        if (!wintab[i])
            slot = i;
    if (slot < 0) {
        trace(4, 0, "boxwopen", "windows full");
        return nullptr;
    }
    win_t *w = (win_t *)t_malloc(sizeof(win_t), "wins");
    if (!w) {
        trace(3, 0, "boxwopen", "no memory");
        return nullptr;
    }
    memset((void *)w, 0, sizeof *w);
    w->prev = curwin;
    w->isbox = 1;
    w->framed = 1;
    w->x1 = (int16_t)x, w->y1 = (int16_t)y;
    w->x2 = (int16_t)(x + width - 1), w->y2 = (int16_t)(y + height - 1);
    w->width = (int16_t)width, w->height = (int16_t)height;
    w->number = (int16_t)slot;
    // Plain windows stop at z 199, so boxes start at 200: the first gets 200, the second 201, and
    // from the 56th on 255, the most a byte holds.
    w->z = (uint8_t)(200 + (boxes_open < 55 ? boxes_open : 55));
    w->cury = 255;
    // One column and one row more than the box are kept: a box of 24 by 7 takes 25 x 8 cells, 400
    // bytes. Without memory the box still opens, and closing it puts no cells back.
    uint16_t *saved = (uint16_t *)t_malloc((uint16_t)((width + 1) * (height + 1) * 2), "popu");
    if (saved)
        for (int r = 0; r <= height; r++)
            for (int c = 0; c <= width; c++)
                saved[r * (width + 1) + c] = vgetcell(x + c, y + r);
    w->saved = saved;
    wintab[slot] = w;
    if (slot >= wincount)
        wincount = slot + 1;
    boxes_open++;
    // The map must know the box before anything is drawn, since vputc drops cells that the map
    // does not give to the current window.
    win_ownmap();
    set_taskwin(w);
    return w;
}

void boxwclose()
{
    win_t *w = curwin;
    if (!boxes_open || !w || !w->isbox) {
        trace(3, 0, "boxwclose", "no box open");
        return;
    }
    if (uint16_t *saved = (uint16_t *)w->saved) {
        for (int r = 0; r <= w->height; r++)
            for (int c = 0; c <= w->width; c++) {
                uint16_t cell = saved[r * (w->width + 1) + c];
                // vsetcell writes without asking for the owner, which the extra row and column
                // need; it also marks the cell as nobody's until win_ownmap below.
                vsetcell(w->x1 + c, w->y1 + r, (uint8_t)(cell >> 8), (uint8_t)cell);
            }
        t_free(saved);
    }
    wintab[w->number] = nullptr;
    while (wincount > 0 && !wintab[wincount - 1])
        wincount--;
    boxes_open--;
    set_taskwin(w->prev);
    t_free(w);
    win_ownmap();
    // Windows covered by the box may have changed meanwhile.
    if (!boxes_open)
        redrawreq++;
}

// A box with a frame and a title, cleared to the box text colour.
static win_t *dialogbox(int x, int y, int width, int height, const char *title)
{
    win_t *w = boxwopen(x, y, width, height);
    if (!w)
        return nullptr;
    win_clear(attrs[A_BOXTEXT]);
    win_frame(attrs[A_BOXFRAME], title, 0);
    return w;
}

int inputwin(const char *title, const char *prompt, char *buffer, int max)
{
    if (max > 40) {
        trace(4, 0, "inputwin", "maxlen %d", max);
        return 27;
    }
    // The box is max + 4 wide, or wider when the prompt needs it.
    int plen = (int)strlen(prompt);
    int width = (plen > max ? plen : max) + 4;
    if (!dialogbox(20, 10, width, 7, title))
        return 27;
    win_line(2, attrs[A_BOXTEXT], prompt);
    int key = lineedit(2, 4, max, buffer);
    boxwclose();
    return key;
}

int ynbox(const char *question, int dflt)
{
    char text[100];
    snprintf(text, sizeof text, "%s  (Y/N) %c", question, dflt ? 'Y' : 'N');
    win_t *w = dialogbox(20, 10, (int)strlen(question) + 13, 5, "Message");
    if (!w)
        return 27;
    win_line(2, attrs[A_BOXTEXT], text);
    win_gotoxy(w->x1 + 2 + (int)strlen(text) - 1, w->y1 + 2, w);
    int result = -1;
    while (result < 0) {
        uint16_t k = con_getch();
        int c = k & 0xFF;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        // Key 0 fits none of the other branches, so a task that cannot switch would loop here
        // without end.
        if (k == 0 && !t_canswitch())
            result = 27;   // no key can come here
        else if (c == 13)
            result = dflt ? 1 : 0;
        else if (c == 27)
            result = 27;
        else if (c == 'Y' || c == 'J' || c == 'O')
            result = 1;
        else if (c == 'N')
            result = 0;
    }
    boxwclose();
    return result;
}

void message(const char *title, const char *const *lines, int n)
{
    int count = 0, longest = 0;
    for (; lines[count]; count++)
        if ((int)strlen(lines[count]) > longest)
            longest = (int)strlen(lines[count]);
    // Centred on 80 columns: 3 lines of at most 20 characters give x 28, y 9 and a box 24 wide,
    // columns 28 to 51. From 78 characters or 22 lines on the corner would be negative, and the
    // message is dropped.
    int x = 38 - longest / 2, y = 10 - count / 2;
    if (longest / 2 >= 39 || y < 0) {
        trace(4, 0, "message", "size x=%d y=%d", x, y);
        return;
    }
    win_t *w = dialogbox(x, y, longest + 4, count + 6, title ? title : "");
    if (!w)
        return;
    for (int i = 0; i < count; i++)
        win_line(2 + i, attrs[A_BOXTEXT], lines[i]);
    if (n <= 0) {
        vputs(x + (longest + 4 - 5) / 2, y + count + 3, attrs[A_HINT], "<ESC>");
        con_getch();
    } else
        for (int i = 0; i < n * 8; i++) {
            if (con_kbhit()) {
                con_getch();
                break;
            }
            wdelay(127);
        }
    boxwclose();
}

void message1(const char *text)
{
    const char *lines[] = {text, nullptr};
    message(nullptr, lines, 0);
}

// Edits in a field at column and row, counted from the window's corner with its frame. buffer
// brings the preset text and needs width + 1 bytes. Returns the key that ended the input: 9, 13 or
// 27. Esc does not bring the old text back, so the caller must look at the key.
int lineedit(int column, int row, int width, char *buffer)
{
    win_t *w = curwin;
    if (!w || width <= 0) {
        buffer[0] = 0;
        return 27;
    }
    int x0 = w->x1 + column, y = w->y1 + row;
    int room = w->x2 - w->framed - x0 + 1;
    if (width > room)
        width = room;
    if (width > 255)
        width = 255;
    if (width <= 0) {
        buffer[0] = 0;
        return 27;
    }
    char f[256];
    memset(f, ' ', sizeof f);
    int len = (int)strlen(buffer);
    memcpy(f, buffer, len < width ? len : width);
    f[width] = 0;
    int pos = len < width ? len : width - 1;
    int browse = histidx, back = 0;   // history line shown, and how many lines back it is
    bool first = true;
    int key = 0;
    // win_redraw paints this text behind the last ring line, so the input survives a redraw during
    // the key wait. The pointer is cleared before the return, as the buffer is the caller's.
    w->inputline = buffer;
    auto load = [&](const char *text) {
        memset(f, ' ', width);
        int l = (int)strlen(text);
        memcpy(f, text, l < width ? l : width);
        pos = l < width ? l : width - 1;
    };
    while (!key) {
        memcpy(buffer, f, width + 1);
        for (int i = 0; i < width; i++)
            vputc(x0 + i, y, attrs[A_TEXT], (uint8_t)f[i]);
        win_gotoxy(x0 + pos, y, w);
        uint16_t k = con_getch();
        uint8_t ch = (uint8_t)k, sc = (uint8_t)(k >> 8);
        // A printable character as the first key replaces the preset text; a cursor movement as
        // the first key keeps it for editing.
        bool wasfirst = first;
        first = false;
        if (k == 0 && !t_canswitch()) {
            key = 27;   // no key can come here
            break;
        }
        if (ch == 0 || (ch == 0xE0 && sc)) {
            switch (sc) {
            case 0x4B: if (pos > 0) pos--; break;
            case 0x4D: if (pos < width - 1) pos++; break;
            case 0x47: pos = 0; break;
            case 0x4F: {
                int e = width;
                while (e > 0 && f[e - 1] == ' ')
                    e--;
                pos = e < width ? e : width - 1;
                break;
            }
            case 0x53:
                memmove(f + pos, f + pos + 1, width - pos - 1);
                f[width - 1] = ' ';
                break;
            case 0x48: {   // older, up to the oldest of the 10
                int q = (browse + HISTLINES - 1) % HISTLINES;
                if (back < HISTLINES && history[q][0]) {
                    browse = q;
                    back++;
                    load(history[q]);
                }
                break;
            }
            case 0x50:     // newer; after the newest an empty field
                if (back > 0) {
                    back--;
                    browse = (browse + 1) % HISTLINES;
                }
                load(back ? history[browse] : "");
                break;
            }
            continue;
        }
        switch (ch) {
        case 8:
            if (pos > 0) {
                pos--;
                memmove(f + pos, f + pos + 1, width - pos - 1);
                f[width - 1] = ' ';
            }
            continue;
        case 0x19: load(""); continue;
        case 9: key = 9; continue;
        case 13: key = 13; continue;
        case 27: key = 27; continue;
        }
        if (ch < 0x20 || ch == 0x7F)
            continue;
        if (wasfirst) {
            load("");
        }
        memmove(f + pos + 1, f + pos, width - pos - 1);
        f[pos] = (char)ch;
        if (pos < width - 1)
            pos++;
    }
    int e = width;
    while (e > 0 && f[e - 1] == ' ')
        e--;
    f[e] = 0;
    memcpy(buffer, f, e + 1);
    w->inputline = nullptr;
    for (int i = 0; i < width; i++)
        vputc(x0 + i, y, attrs[A_TEXT], (uint8_t)(i < e ? f[i] : ' '));
    win_gotoxy(0, 255, w);
    // Empty input is not kept, because an empty line marks the end of the history for Up. Other
    // text goes in whatever key ended the input, cut to 59 characters.
    if (e > 0) {
        snprintf(history[histidx], HISTLEN, "%s", buffer);
        histidx = (histidx + 1) % HISTLINES;
    }
    return key;
}

// The EXTRACT sysop command of a program built without extraction.
void extract_absent() { put_ms<165>("EXTRACT"); }
