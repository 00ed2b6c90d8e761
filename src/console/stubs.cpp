// Stand-ins until the console desktop is drawn on a terminal: windows are kept
// as records with their text rings and their place in the window table, so the
// tasks behave as on a screen, but nothing is drawn and the boxes only wait.
#include <cstring>

#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"

win_t *wintab[MAXWIN];
win_t *curwin;
int scr_rows = 25, scr_cols = 80;
bool scr_blanked;
int boxes_open;

void videoinit() {}
void restorescreen() {}
void scr_flush() {}
void win_cursor() {}
void win_totop(int) {}
void win_zoom(int, int) {}
void scr_saver(int) {}
void scr_wake() {}
void win_frametext(win_t *, int, const char *) {}
int win_redraw(int) { return 1; }

void preparewin(redrawfn_t redraw, const char *name, uint16_t ringsize)
{
    win_t *w = curwin;
    if (!w)
        return;
    if (strlen(name) > 15)
        trace(4, 0, "preparewin", "strlen name");
    w->redraw = redraw;
    strcpy(w->name, name);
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
    for (int i = 0; i < MAXWIN; i++)
        if (!wintab[i]) {
            wintab[i] = w;
            w->number = (int16_t)i;
            return;
        }
    trace(4, 0, "wopen", "windows full");
}

void wclose()
{
    win_t *w = curwin;
    if (!w || w->number < 0 || w->number >= MAXWIN || wintab[w->number] != w)
        return;
    wintab[w->number] = nullptr;
    w->number = -1;
    if (focustid >= 0 && focustid < MAXTASKS && tasktab[focustid] && tasktab[focustid]->win == w) {
        for (int i = MAXWIN - 1; i >= 0; i--)
            for (int t = 0; t < MAXTASKS; t++)
                if (wintab[i] && tasktab[t] && tasktab[t]->win == wintab[i]) {
                    focustid = t;
                    i = -1;
                    break;
                }
    }
    redrawreq++;
}

void win_putc(int c)
{
    win_t *w = curwin;
    if (!w || !w->ring || !w->ringsize)
        return;
    w->ring[w->ringpos] = (char)c;
    w->ringpos = (uint16_t)((w->ringpos + 1) % w->ringsize);
    w->changed++;
}

// A message box: shown for n x 8 waits of 127 ms or until a key; n = 0 waits for a key.
void message(const char *, const char *const *, int n)
{
    if (n <= 0) {
        con_getch();
        return;
    }
    for (int i = 0; i < n * 8; i++) {
        if (con_kbhit()) {
            con_getch();
            return;
        }
        wdelay(127);
    }
}

// Input boxes and questions need the drawn console; without it they answer Esc / no.
int inputbox(const char *, const char *, char *buf, int) { buf[0] = 0; return -1; }
int question(const char *) { return 0; }

// The window line editor: stand-in until the console is drawn. Reads keys up
// to Enter (Backspace takes one back, other control keys are ignored), echoes
// the line, and with flag 0 keeps a line end; length |n|, one less with flag 0.
int inputline_win(char *buf, int n, int flag)
{
    int limit = (n < 0 ? -n : n) - (flag ? 0 : 1);
    int len = 0;
    for (;;) {
        uint16_t key = con_getch();
        int c = key & 0xFF;
        if (!key || c == '\r')
            break;
        if (c == 8) {
            if (len)
                len--;
        } else if (c >= ' ' && len < limit)
            buf[len++] = (char)c;
    }
    buf[len] = 0;
    for (int i = 0; i < len; i++)
        win_putc((unsigned char)buf[i]);
    win_putc('\n');
    if (!flag) {
        buf[len++] = '\n';
        buf[len] = 0;
    }
    return len;
}
