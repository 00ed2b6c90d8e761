// The window table: task windows with their text rings, output into a window,
// redraw from the ring, frames, z-order, zoom and the drag of a window.
//
// A window paints only the cells the ownership map gives it, so a covered
// window keeps collecting output in its ring and shows it when raised.
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "console/window.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"

// Keeps the task windows in a table and brings their text to the screen. win_putc stores a byte in
// the ring of curwin and either draws it at once or, with cfg.scrolldelay set, only counts a
// change; win_redraw lays out the end of the ring again and sets row and col from it. Both paint
// through vputc, which accepts only cells that the ownership map grants, so a window must be
// opened before it can show anything. Moving, raising and closing a window raise redrawreq and
// leave the repainting for later.
win_t *wintab[MAXWIN];
int wincount;
win_t *curwin;
int boxes_open;

namespace {
// Frame characters: corners top-left, top-right, bottom-left, bottom-right,
// horizontal, vertical; style 0 single lines, style 1 double lines.
const uint8_t frames[2][6] = {{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3}, {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA}};

int text_x(const win_t *w) { return w->x1 + w->framed; }
int text_y(const win_t *w) { return w->y1 + w->framed; }
int text_w(const win_t *w) { return w->width - 2 * w->framed; }
int text_h(const win_t *w) { return w->height - 2 * w->framed; }

bool deferred() { return cfg.scrolldelay != 0; }

void setsize(win_t *w)
{
    w->width = (int16_t)(w->x2 - w->x1 + 1);
    w->height = (int16_t)(w->y2 - w->y1 + 1);
}

// Only empty slots at the end are dropped. A gap in the middle stays, because a window's number is
// its slot and must not shift.
void shrink_count()
{
    while (wincount > 0 && !wintab[wincount - 1])
        wincount--;
}

// While a dialog is open the task's win is the box, so the search for its window follows prev down
// to the first one that is not a box.
const win_t *basewin(const win_t *w)
{
    while (w && w->isbox && w->prev)
        w = w->prev;
    return w;
}

// The task that owns a window (through its boxes), -1 none.
int owner_task(const win_t *w)
{
    for (int i = 0; i < MAXTASKS; i++)
        if (tasktab[i] && tasktab[i]->win && basewin(tasktab[i]->win) == w)
            return i;
    return -1;
}

// Boxes are left out, as their z starts at 200. Without windows the result is 0; at the cap of 199
// windows may share a value, and the higher slot then lies on top.
uint8_t top_z()
{
    int z = -1;
    for (int i = 0; i < wincount; i++)
        if (wintab[i] && !wintab[i]->isbox && wintab[i]->z > z)
            z = wintab[i]->z;
    return (uint8_t)(z + 1 > 199 ? 199 : z + 1);
}

// Byte k of the ring counted from the oldest byte kept.
char ringat(const win_t *w, int k)
{
    // After a wrap ringpos is the byte to be overwritten next, thus the oldest. With size 100 and
    // ringpos 30, k 0 reads byte 30 and k 99 byte 29.
    int start = w->wraps ? w->ringpos : 0;
    return w->ring[(start + k) % w->ringsize];
}
} // namespace

bool win_hasfocus(const win_t *w)
{
    if (!w)
        return false;
    if (w->isbox)
        return true;
    task_t *t = focustid >= 0 && focustid < MAXTASKS ? tasktab[focustid] : nullptr;
    return t && t->win && basewin(t->win) == w;
}

void win_reset()
{
    memset(wintab, 0, sizeof wintab);
    wincount = 0;
    boxes_open = 0;
    curwin = nullptr;
    win_ownmap();
    lineedit_reset();
}

void preparewin(redrawfn_t redraw, const char *name, uint16_t ringsize)
{
    win_t *w = curwin;
    if (!w)
        return;
    settaskfn("preparewin");
    if (strlen(name) > 15)
        trace(4, 0, "preparewin", "strlen name");
    if (w->x2 <= w->x1 || w->y2 <= w->y1)
        trace(4, 0, "preparewin", "win size");
    w->redraw = redraw;
    strcpy(w->name, name);
    w->framed = 1;
    // Without a ring the output is not kept, so a redraw shows an empty text area.
    if (ringsize) {
        w->ring = (char *)t_malloc(ringsize, "winb");
        w->ringsize = w->ring ? ringsize : 0;
    }
    wopen();
    focusnew();
    if (redraw)
        redraw(1);
}

void wopen()
{
    win_t *w = curwin;
    if (!w)
        return;
    // A closing box puts back the cells it saved, which would wipe out a window opened over them
    // meanwhile. A task that cannot switch goes on at once, since its waiting would not end.
    while (boxes_open && t_canswitch())
        wdelay(100);
    for (int i = 0; i < MAXWIN; i++)
        if (!wintab[i]) {
            w->z = top_z();
            wintab[i] = w;
            w->number = (int16_t)i;
            setsize(w);
            if (i >= wincount)
                wincount = i + 1;
            win_ownmap();
            return;
        }
    trace(4, 0, "wopen", "windows full");
}

void wclose()
{
    win_t *w = curwin;
    if (!w)
        return;
    while (w->isbox) {   // a dying task's open boxes go first
        boxwclose();
        // boxwclose refused and curwin is unchanged; going on would loop without end.
        if (curwin == w)
            return;
        w = curwin;
        if (!w)
            return;
    }
    if (w->number < 0 || w->number >= MAXWIN || wintab[w->number] != w)
        return;
    bool focused = win_hasfocus(w);
    wintab[w->number] = nullptr;
    w->number = -1;
    shrink_count();
    // The focus goes to the topmost window that still has a task, and to task 0 when there is
    // none. The closed window has left the table already and cannot be chosen.
    if (focused) {
        win_t *top = nullptr;
        for (int i = 0; i < wincount; i++)
            if (wintab[i] && !wintab[i]->isbox && (!top || wintab[i]->z > top->z) && owner_task(wintab[i]) >= 0)
                top = wintab[i];
        int id = top ? owner_task(top) : -1;
        focustid = id >= 0 ? id : 0;
    }
    if (!boxes_open)
        win_ownmap();
    redrawreq++;
}

void win_totop(int n)
{
    if (boxes_open || n < 0 || n >= MAXWIN || !wintab[n] || wintab[n]->isbox)
        return;
    win_t *w = wintab[n];
    uint8_t old = w->z;
    // Windows above move down one and this one goes on top: with z 0, 1, 2 raising the lowest
    // gives 2, 0, 1. Setting z to 0 first keeps the window's own old value out of top_z, so the
    // numbers do not creep up to the cap.
    for (int i = 0; i < wincount; i++)
        if (wintab[i] && !wintab[i]->isbox && wintab[i]->z > old)
            wintab[i]->z--;
    w->z = 0;
    w->z = top_z();
    redrawreq++;
}

int win_redraw(int full)
{
    win_t *w = curwin;
    if (scr_blanked || !w)
        return 1;
    if (full)
        win_frame(attrs[win_hasfocus(w) ? A_FOCUS : A_FRAME], w->name, 0);
    int rows = text_h(w), cols = text_w(w), x0 = text_x(w), y0 = text_y(w);
    if (rows <= 0 || cols <= 0)
        return 1;
    int len = w->ring ? (w->wraps ? w->ringsize : w->ringpos) : 0;
    // Back from the newest byte until as many line ends were passed as the
    // text area has rows: the line after that one is the first shown.
    int first = 0, lfs = 0;
    // With 3 rows and the text a, b, c, d on four lines, the third line end from the back is the
    // one after a, so the output starts at b.
    for (int k = len - 1; k >= 0; k--)
        if (ringat(w, k) == '\n') {
            if (++lfs == rows) {
                first = k + 1;
                lfs--;
                break;
            }
        }
    int row = 0, col = 0;
    for (int k = first; k < len; k++) {
        uint8_t c = (uint8_t)ringat(w, k);
        if (c == '\n') {
            for (; col < cols; col++)
                vputc(x0 + col, y0 + row, attrs[A_TEXT], ' ');
            row++;
            col = 0;
            continue;
        }
        if (c == '\t') {
            int next = (col / 8 + 1) * 8;
            for (; col < next; col++)
                if (col < cols)
                    vputc(x0 + col, y0 + row, attrs[A_TEXT], ' ');
            continue;
        }
        if (col < cols)
            vputc(x0 + col, y0 + row, attrs[(c < 0x20 || c == 0x7F) ? A_CTRL : A_TEXT], c);
        // Counts on past the right edge: long lines are cut, not wrapped, and col must agree with
        // what win_putc keeps.
        col++;
    }
    w->row = (uint16_t)row;
    w->col = (uint16_t)col;
    for (int r = row; r < rows; r++)
        for (int x = (r == row ? col : 0); x < cols; x++)
            vputc(x0 + x, y0 + r, attrs[A_TEXT], ' ');
    if (w->inputline) {
        int x = col;
        for (const char *p = w->inputline; x < cols; x++)
            vputc(x0 + x, y0 + row, attrs[A_TEXT], (uint8_t)(*p ? *p++ : ' '));
    }
    win_gotoxy(x0 + (col < cols ? col : cols - 1), y0 + row, w);
    return 1;
}

void win_cursor()
{
    win_t *w = curwin;
    if (!w)
        return;
    // In deferred mode the screen lags behind the ring, so it is redrawn before row and col are
    // used.
    if (deferred() && w->redraw) {
        w->redraw(0);
        w->changed = 0;
    }
    int col = w->col < text_w(w) ? w->col : text_w(w) - 1;
    win_gotoxy(text_x(w) + col, text_y(w) + w->row, w);
}

void win_putc(int c)
{
    win_t *w = curwin;
    if (!w)
        return;
    c &= 0xFF;
    if (c == 7) {
        beep();
        return;
    }
    if (w->ring && w->ringsize) {
        w->ring[w->ringpos] = (char)c;
        if (++w->ringpos >= w->ringsize) {
            w->ringpos = 0;
            w->wraps++;
        }
    }
    if (c == '\n') {
        if (w->row + 1 < text_h(w))
            w->row++;
        else if (deferred()) {
            if (w->changed < 0xFFFF)
                w->changed++;
        } else
            win_scroll(attrs[A_TEXT]);
        w->col = 0;
        // Other tasks get a turn after each line. Ring, row and col are complete by then, so a
        // redraw during the wait finds them right.
        waitevent(EV_TURN);
        return;
    }
    int next = c == '\t' ? (w->col / 8 + 1) * 8 : w->col + 1;
    if (w->col < text_w(w)) {
        if (deferred()) {
            if (w->changed < 0xFFFF)
                w->changed++;
        } else
            for (int x = w->col; x < next && x < text_w(w); x++)
                vputc(text_x(w) + x, text_y(w) + w->row, attrs[(c < 0x20 || c == 0x7F) && c != '\t' ? A_CTRL : A_TEXT],
                      (uint8_t)(c == '\t' ? ' ' : c));
    }
    w->col = (uint16_t)(next > 0xFFFF ? 0xFFFF : next);
}

void inputline_win(char *buffer, int n, int flag)
{
    win_t *w = curwin;
    // The sign of n does not matter. With flag 0 one place is kept for the line end: n 80 gives 79
    // typed characters plus the line end, and the buffer needs 81 bytes.
    int len = (n < 0 ? -n : n) - (flag == 0 ? 1 : 0);
    buffer[0] = 0;
    if (!w || len <= 0)
        return;
    win_cursor();
    lineedit(w->framed + w->col, w->framed + w->row, len, buffer);
    // lineedit drew the text but did not store it; sending it through win_putc puts it into the
    // ring and moves col on. The key that ended the input is ignored, so Esc acts like Enter.
    for (const char *p = buffer; *p; p++)
        win_putc((uint8_t)*p);
    win_putc('\n');
    if (deferred() && w->redraw) {
        w->redraw(0);
        w->changed = 0;
    }
    if (flag == 0)
        strcat(buffer, "\n");
}

void win_scroll(uint8_t attr)
{
    win_t *w = curwin;
    if (!w || scr_blanked)
        return;
    int x0 = text_x(w), y0 = text_y(w), rows = text_h(w), cols = text_w(w);
    for (int r = 0; r + 1 < rows; r++)
        for (int x = x0; x < x0 + cols; x++) {
            if (video_owner(x, y0 + r) != w->number)
                continue;
            // A covered cell below cannot be copied, because the screen holds something else
            // there. The target is blanked and changed is set, so that the text can come from the
            // ring.
            if (video_owner(x, y0 + r + 1) == w->number) {
                uint16_t c = vgetcell(x, y0 + r + 1);
                vputc(x, y0 + r, (uint8_t)(c >> 8), (uint8_t)c);
            } else {
                vputc(x, y0 + r, attr, ' ');
                w->changed = 1;
            }
        }
    for (int x = x0; x < x0 + cols; x++)
        vputc(x, y0 + rows - 1, attr, ' ');
}

void win_frame(uint8_t attr, const char *title, int style)
{
    win_t *w = curwin;
    if (!w || !w->framed)
        return;
    const uint8_t *f = frames[style ? 1 : 0];
    for (int x = w->x1 + 1; x < w->x2; x++) {
        vputc(x, w->y1, attr, f[4]);
        vputc(x, w->y2, attr, f[4]);
    }
    for (int y = w->y1 + 1; y < w->y2; y++) {
        vputc(w->x1, y, attr, f[5]);
        vputc(w->x2, y, attr, f[5]);
    }
    vputc(w->x1, w->y1, attr, f[0]);
    vputc(w->x2, w->y1, attr, f[1]);
    vputc(w->x1, w->y2, attr, f[2]);
    vputc(w->x2, w->y2, attr, f[3]);
    if (title && *title) {
        int len = (int)strlen(title) + 2;
        int room = w->width - 2;
        if (len > room)
            len = room;
        int x = w->x1 + 1 + (room - len) / 2;
        vputc(x, w->y1, attr, ' ');
        for (int i = 0; i < len - 2; i++)
            vputc(x + 1 + i, w->y1, attr, (uint8_t)title[i]);
        vputc(x + len - 1, w->y1, attr, ' ');
    }
    if (!w->isbox && w->number >= 0) {
        char num[8];
        snprintf(num, sizeof num, "%d", w->number);
        vputs(w->x2 - (int)strlen(num), w->y1, attr, num);
    }
}

void win_frametext(win_t *w, int col, const char *text)
{
    if (!w || !w->framed || scr_blanked)
        return;
    win_t *save = curwin;
    // vputc draws for curwin alone, so it is lent to w. Nothing may wait before it is set back.
    curwin = w;
    uint8_t attr = attrs[win_hasfocus(w) ? A_FOCUS : A_FRAME];
    for (int x = w->x1 + col; *text && x < w->x2; x++, text++)
        vputc(x, w->y1, attr, (uint8_t)*text);
    curwin = save;
}

void win_line(int row, uint8_t attr, const char *text)
{
    win_t *w = curwin;
    if (!w)
        return;
    int right = w->x2 - w->framed;
    if (text_h(w) == 1) {   // a one-line box: words go one after the other
        int x = text_x(w) + w->linepos;
        for (; *text && x <= right; x++, text++)
            vputc(x, text_y(w), attr, (uint8_t)*text);
        w->linepos = (uint16_t)(x - text_x(w));
        return;
    }
    int x = w->x1 + 2;
    for (; *text && x <= right; x++, text++)
        vputc(x, w->y1 + row, attr, (uint8_t)*text);
    for (; x <= right; x++)
        vputc(x, w->y1 + row, attr, ' ');
}

void win_zoom(int n, int mode)
{
    if (n < 0 || n >= MAXWIN || !wintab[n] || wintab[n]->isbox)
        return;
    win_t *w = wintab[n];
    if (mode == 0) {
        // Four zeros mean that no second rectangle is stored yet, so the first zoom takes the full
        // screen. The swap keeps the old corners, and the next zoom goes back to them.
        if (!w->ax1 && !w->ay1 && !w->ax2 && !w->ay2) {
            w->ax2 = (int16_t)(scr_cols - 1);
            w->ay2 = (int16_t)(scr_rows - 1);
        }
        int16_t t[4] = {w->x1, w->y1, w->x2, w->y2};
        w->x1 = w->ax1, w->y1 = w->ay1, w->x2 = w->ax2, w->y2 = w->ay2;
        w->ax1 = t[0], w->ay1 = t[1], w->ax2 = t[2], w->ay2 = t[3];
    } else
        win_drag(w);
    setsize(w);
    if (w->row >= text_h(w))
        w->row = (uint16_t)(text_h(w) > 0 ? text_h(w) - 1 : 0);
    redrawreq++;
    int id = owner_task(w);
    if (id >= 0)
        setfocus(id);
    win_gotoxy(text_x(w) + w->col, text_y(w) + w->row, w);
}

namespace {
// The outline of a rectangle, cell by cell: fn(x, y, frame character).
template <class F> void outline(int x1, int y1, int x2, int y2, F fn)
{
    // The order of the cells is fixed, and win_drag relies on it: it saves on one pass and
    // restores on a second with a bare counter.
    const uint8_t *f = frames[0];
    for (int x = x1 + 1; x < x2; x++) {
        fn(x, y1, f[4]);
        fn(x, y2, f[4]);
    }
    for (int y = y1 + 1; y < y2; y++) {
        fn(x1, y, f[5]);
        fn(x2, y, f[5]);
    }
    fn(x1, y1, f[0]);
    fn(x2, y1, f[1]);
    fn(x1, y2, f[2]);
    fn(x2, y2, f[3]);
}
} // namespace

void win_drag(win_t *w)
{
    if (!w)
        return;
    int x1 = w->x1, y1 = w->y1, x2 = w->x2, y2 = w->y2;
    for (;;) {
        int perim = 2 * (x2 - x1 + 1) + 2 * (y2 - y1 + 1);
        uint16_t *save = (uint16_t *)t_malloc((uint16_t)(perim * 2), "size");
        int n = 0;
        outline(x1, y1, x2, y2, [&](int x, int y, uint8_t ch) {
            // vsetcell draws over any window and leaves the cell to nobody, so output of other
            // tasks does not overwrite the outline.
            uint16_t old = vsetcell(x, y, 0x2E, ch);
            if (save && n < perim)
                save[n++] = old;
        });
        scr_flush();
        uint16_t k = con_getch();
        n = 0;
        outline(x1, y1, x2, y2, [&](int x, int y, uint8_t) {
            if (save && n < perim) {
                uint16_t old = save[n++];
                vsetcell(x, y, (uint8_t)(old >> 8), (uint8_t)old);
            }
        });
        if (save)
            t_free(save);
        uint8_t ch = (uint8_t)k;
        // Esc ends the drag like Enter and keeps the last rectangle.
        if (ch == 13 || ch == 27 || k == 0)
            break;
        switch (k) {
        case 0x4800: if (y1 > 0) y1--, y2--; break;
        case 0x5000: if (y2 < scr_rows - 1) y1++, y2++; break;
        case 0x4B00: if (x1 > 0) x1--, x2--; break;
        case 0x4D00: if (x2 < scr_cols - 1) x1++, x2++; break;
        // At least 3 rows and columns remain, one of them inside the frame.
        case 0x4838: if (y2 - y1 + 1 > 3) y2--; break;   // Shift-Up: shrink from the bottom
        case 0x4B34: if (x2 - x1 + 1 > 3) x2--; break;   // Shift-Left: shrink from the right
        case 0x5032: if (y2 < scr_rows - 1) y2++; break; // Shift-Down: grow at the bottom
        case 0x4D36: if (x2 < scr_cols - 1) x2++; break; // Shift-Right: grow at the right
        }
    }
    // width and height still hold the old size; win_zoom calls setsize after this.
    w->x1 = (int16_t)x1, w->y1 = (int16_t)y1, w->x2 = (int16_t)x2, w->y2 = (int16_t)y2;
    redrawreq++;
}
