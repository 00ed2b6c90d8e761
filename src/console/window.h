// The console desktop: screen cells written through an ownership map, the
// table of 50 windows (one per console task, plus popup boxes), each window
// keeping its text in a ring so it can be redrawn at any time, the dialogs,
// the line editor and the screen saver.
#pragma once
#include <cstdint>
#include <string>

typedef int (*redrawfn_t)(int full);

struct win_t {
    uint16_t row, col;          // cursor inside the text area (line of the next output)
    char *inputline;            // line being edited in this window, null none
    uint16_t ringsize, ringpos, wraps;
    uint16_t changed;           // non-zero: needs a redraw
    uint16_t linepos;           // column of the next word in a one-line box
    win_t *prev;                // window current before this box was opened
    char *ring;                 // text ring
    void *saved;                // cells under a popup box
    char name[16];
    redrawfn_t redraw;
    int16_t number;             // slot in the window table, -1 not entered
    uint8_t z;                  // z-order, 0 bottom
    uint8_t isbox;
    uint8_t curx, cury;         // cursor last set (cury 255 hidden)
    int16_t x1, y1, x2, y2;     // screen corners, frame included
    int16_t ax1, ay1, ax2, ay2; // alternate corners for zoom (all 0: full screen)
    int16_t width, height;
    int16_t framed;             // text area inset by one cell on each side
};

constexpr int MAXWIN = 50;
extern win_t *wintab[MAXWIN];
extern int wincount;            // highest used slot + 1
extern win_t *curwin;
extern int scr_rows, scr_cols;
extern bool scr_blanked;
extern int boxes_open;

// Attribute set: index into the active colour or monochrome set.
enum {
    A_DESK = 0, A_TEXT = 1, A_CTRL = 2, A_FOCUS = 5, A_FRAME = 6, A_BOXFRAME = 7, A_BOXTEXT = 8, A_HINT = 13,
    NATTR = 22
};
extern uint8_t attrs[NATTR];

// Screen.
void videoinit();
void savescreen(int copy);
void restorescreen();
void setcolors();
void vputc(int x, int y, uint8_t attr, uint8_t ch);
void vputs(int x, int y, uint8_t attr, const char *text);
void vprintf_at(int x, int y, uint8_t attr, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
uint16_t vsetcell(int x, int y, uint8_t attr, uint8_t ch);
uint16_t vgetcell(int x, int y);    // character low, attribute high
void win_clear(uint8_t attr);
void setcursor(int x, int y);       // y 255: hidden
void win_gotoxy(int x, int y, win_t *w);
void scr_flush();                   // draws the changed cells on the terminal
void scr_saver(int force);
void scr_wake();
void beep();
void taskstat_show(int column, char letter);   // the phase letter on the top row

// Windows.
void preparewin(redrawfn_t redraw, const char *name, uint16_t ringsize);
void wopen();
void wclose();
void win_totop(int n);
void win_ownmap();
int win_redraw(int full);
void win_cursor();
void win_putc(int c);
void inputline_win(char *buffer, int n, int flag);
void win_scroll(uint8_t attr);
void win_frame(uint8_t attr, const char *title, int style);
void win_frametext(win_t *w, int col, const char *text);
void win_line(int row, uint8_t attr, const char *text);
void win_zoom(int n, int mode);
void win_drag(win_t *w);
bool win_hasfocus(const win_t *w);
void win_reset();                   // empties the table (kernel reset)

// Popup boxes and dialogs.
win_t *boxwopen(int x, int y, int width, int height);
void boxwclose();
int inputwin(const char *title, const char *prompt, char *buffer, int max);
int ynbox(const char *question, int dflt);
void message(const char *title, const char *const *lines, int n);   // lines end with a null
void message1(const char *text);
int lineedit(int column, int row, int width, char *buffer);
void lineedit_reset();              // empties the history

// The EXTRACT sysop command of a program without `extract`: text 165 with "EXTRACT".
void extract_absent();

// Tests: the cell buffer, the owner of a cell (-1 off screen), and what the
// renderer sends for it (everything when full).
struct screen_t;
const screen_t &video_screen();
int video_owner(int x, int y);
void video_render(std::string &out, bool full);
