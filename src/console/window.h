// Console windows: each task window keeps its text in a ring so that it can be
// redrawn at any time.
#pragma once
#include <cstdint>

typedef int (*redrawfn_t)(int full);

struct win_t {
    uint16_t row, col;          // cursor inside the window
    char *inputline;
    uint16_t ringsize, ringpos;
    char *ring;
    uint16_t changed;           // non-zero: needs a redraw
    int16_t x0, y0, x1, y1;     // corners
    int16_t number;             // slot in the window table, -1 not entered
    char name[16];
    redrawfn_t redraw;
};

constexpr int MAXWIN = 50;
extern win_t *wintab[MAXWIN];
extern win_t *curwin;
extern int scr_rows, scr_cols;
extern bool scr_blanked;
extern int boxes_open;

void videoinit();
void restorescreen();
void preparewin(redrawfn_t redraw, const char *name, uint16_t ringsize);
void wopen();
void wclose();
void win_putc(int c);
int win_redraw(int full);
// Reads a line in the task's window (length |n|, one less with flag 0, which
// keeps a line end); echoes it.
int inputline_win(char *buf, int n, int flag);
void win_totop(int n);
void win_cursor();
void win_zoom(int n, int mode);
void message(const char *title, const char *const *lines, int n);
int inputbox(const char *title, const char *prompt, char *buf, int len);
int question(const char *text);
void scr_saver(int force);
void scr_wake();
void scr_flush();
void win_frametext(win_t *w, int col, const char *text);
