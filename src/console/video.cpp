// The console screen: set-up and restore, cell writes through the ownership
// map, the cursor, the attribute sets, the screen saver, the phase letters on
// the top row, and the flush of changed cells to the terminal.
//
// The cells live in the platform's cell buffer in place of video memory. With
// a terminal on standard output they are drawn there; without one the buffer
// is kept and nothing is drawn; with /N the screen stays blank for good.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/datetime.h"
#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/sysio.h"
#include "platform/terminal.h"

int scr_rows = 25, scr_cols = 80;
bool scr_blanked;
uint8_t attrs[NATTR];

namespace {
screen_t vscr;
uint8_t ownmap[SCR_MAXROWS * SCR_MAXCOLS];   // window number per cell, 255 nobody
bool sized, screensaved, colorsset, readerset;
bool dirty = true;
int termrows = 25, termcols = 80;
uint32_t blanktime;   // UTC of the next blanking, 0 none

const uint8_t colorset[NATTR] = {0x07, 0x70, 0x74, 0x70, 0x74, 0x2F, 0x6F, 0x17, 0x1F, 0x6F, 0x4F,
                                 0x5E, 0x5F, 0x2F, 0x1E, 0x13, 0x5E, 0x17, 0x17, 0x17, 0x1E, 0x5E};
const uint8_t monoset[NATTR] = {0x07, 0x07, 0x70, 0x07, 0x70, 0x0F, 0x07, 0x70, 0x70, 0x70, 0x70,
                                0x07, 0x0F, 0x0F, 0x07, 0x0F, 0x70, 0x07, 0x70, 0x70, 0x0F, 0x8F};

bool inside(int x, int y) { return x >= 0 && y >= 0 && x < scr_cols && y < scr_rows; }

void setsize(int rows, int cols)
{
    if (sized && rows == scr_rows && cols == scr_cols)
        return;
    sized = true;
    scr_rows = rows;
    scr_cols = cols;
    vscr.init(rows, cols);
    memset(ownmap, 255, sizeof ownmap);
    dirty = true;
}

// The keyboard reader behind the BIOS buffer: keys from the terminal, and a
// size change of the terminal asks for a full redraw.
void readkeys()
{
    term_readkeys();
    if (term_resized() && term_entered()) {
        term_size(termrows, termcols);
        vscr.repaint = true;
        term_write("\x1b[0m\x1b[2J");
        redrawreq++;
        dirty = true;
    }
}
} // namespace

void setcolors() { memcpy(attrs, opt_mono ? monoset : colorset, sizeof attrs); }

void videoinit()
{
    if (!colorsset) {
        setcolors();
        colorsset = true;
    }
    if (opt_novideo) {
        setsize(25, 80);
        scr_blanked = true;
        return;
    }
    if (term_open()) {
        if (!readerset) {
            bios_set_reader(readkeys);
            readerset = true;
        }
        savescreen(1);
    } else if (!screensaved)
        setsize(scr_rows, scr_cols);
    redrawreq++;
}

// Enters the program's screen. There is no DOS screen to copy: the terminal
// keeps the shell's screen while the alternate screen is shown.
void savescreen(int)
{
    if (opt_novideo || screensaved || !term_active())
        return;
    term_enter();
    if (!term_entered())
        return;
    screensaved = true;
    term_size(termrows, termcols);
    int rows = (termrows >= 50 && !opt_lines25) ? 50 : 25;
    setsize(rows, 80);
    vscr.repaint = true;
    dirty = true;
}

void restorescreen()
{
    if (!screensaved || opt_novideo)
        return;
    term_leave();
    screensaved = false;
}

void vputc(int x, int y, uint8_t attr, uint8_t ch)
{
    if (scr_blanked || !curwin || !inside(x, y) || ownmap[y * scr_cols + x] != curwin->number)
        return;
    vscr.put(x, y, attr, ch);
    dirty = true;
}

void vputs(int x, int y, uint8_t attr, const char *text)
{
    for (; *text; text++, x++)
        vputc(x, y, attr, (uint8_t)*text);
}

void vprintf_at(int x, int y, uint8_t attr, const char *fmt, ...)
{
    char buf[81];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    vputs(x, y, attr, buf);
}

uint16_t vgetcell(int x, int y)
{
    cell_t c = vscr.get(x, y);
    return (uint16_t)(c.attr << 8 | c.ch);
}

uint16_t vsetcell(int x, int y, uint8_t attr, uint8_t ch)
{
    uint16_t old = vgetcell(x, y);
    if (!inside(x, y))
        return old;
    ownmap[y * scr_cols + x] = 255;
    if (!scr_blanked) {
        vscr.put(x, y, attr, ch);
        dirty = true;
    }
    return old;
}

void win_clear(uint8_t attr)
{
    win_t *w = curwin;
    if (!w)
        return;
    for (int y = w->y1; y <= w->y2; y++)
        for (int x = w->x1; x <= w->x2; x++)
            vputc(x, y, attr, ' ');
}

void setcursor(int x, int y)
{
    if (scr_blanked)
        return;
    vscr.curx = x;
    vscr.cury = y == 255 ? -1 : y;
    dirty = true;
}

void win_gotoxy(int x, int y, win_t *w)
{
    if (!w)
        return;
    w->curx = (uint8_t)(x < 0 ? 0 : x > 254 ? 254 : x);
    w->cury = (uint8_t)(y < 0 || y > 254 ? 255 : y);
    // Only the focused window moves the cursor; another window's redraw
    // leaves it where the focused one put it.
    if (!win_hasfocus(w))
        return;
    if (w->cury != 255 && inside(x, y) && ownmap[y * scr_cols + x] == w->number)
        setcursor(x, y);
    else
        setcursor(0, 255);
}

void scr_flush()
{
    if (!dirty || !term_entered())
        return;
    dirty = false;
    std::string out;
    vscr.render(out, termrows, termcols);
    term_write(out);
}

void beep()
{
    if (term_entered())
        term_write("\a");
}

void scr_saver(int force)
{
    if (scr_blanked)
        return;
    uint32_t now = now_utc();
    if (!force) {
        if (!cfg.crtsave)
            return;
        if (!blanktime)
            blanktime = now + (uint32_t)cfg.crtsave * 60;
        if (now < blanktime)
            return;
    }
    vscr.cury = -1;
    vscr.clear(0);
    dirty = true;
    scr_flush();
    scr_blanked = true;
}

void scr_wake()
{
    blanktime = cfg.crtsave ? now_utc() + (uint32_t)cfg.crtsave * 60 : 0;
    if (!scr_blanked || opt_novideo)
        return;
    scr_blanked = false;
    redrawreq++;
}

namespace {
// The status line lies on the desktop: a cell of the top row that a window
// covers (a zoomed window's frame and title) is that window's.
void status_put(int x, uint8_t c)
{
    if (!inside(x, 0))
        return;
    int owner = ownmap[x];
    const task_t *desk = tasktab[0];
    if (owner != 255 && !(desk && desk->win && wintab[owner] == desk->win))
        return;
    vscr.put(x, 0, attrs[A_DESK], c);
}
} // namespace

void taskstat_show(int column, char letter)
{
    static int lastcol = -1;
    static uint32_t memtick;
    if (scr_blanked)
        return;
    uint32_t now = ticks();
    if (now - memtick >= 8 || memtick == 0) {
        memtick = now ? now : 1;
        char buf[40];
        snprintf(buf, sizeof buf, "%30.30s", freemem(0));
        for (int i = 0; i < 30; i++)
            status_put(i, (uint8_t)buf[i]);
    }
    if (lastcol >= 0)
        status_put(lastcol, ' ');
    lastcol = -1;
    if (column >= 0 && column < 47) {
        status_put(column, (uint8_t)letter);
        lastcol = column;
    }
    dirty = true;
}

// --- ownership map, used by the window table --------------------------------

void win_ownmap()
{
    memset(ownmap, 255, sizeof ownmap);
    // Ascending z-order; boxes always above the windows, in the order opened.
    for (int pass = 0; pass < 2; pass++)
        for (int z = 0; z < 256; z++)
            for (int i = 0; i < wincount; i++) {
                win_t *w = wintab[i];
                if (!w || w->isbox != pass || w->z != z)
                    continue;
                for (int y = w->y1; y <= w->y2; y++)
                    for (int x = w->x1; x <= w->x2; x++)
                        if (inside(x, y))
                            ownmap[y * scr_cols + x] = (uint8_t)w->number;
            }
}

// Tests: the cells and the map as they are.
const screen_t &video_screen() { return vscr; }
int video_owner(int x, int y) { return inside(x, y) ? ownmap[y * scr_cols + x] : -1; }
void video_render(std::string &out, bool full)
{
    if (full)
        vscr.repaint = true;
    vscr.render(out, scr_rows, scr_cols);
}
