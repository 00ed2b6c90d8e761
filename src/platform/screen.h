// The text screen in place of PC video memory: a cell buffer (code page 437
// byte + colour attribute per cell) and a renderer that turns the cells changed
// since the last render into ANSI sequences with UTF-8 glyphs.
//
// Every byte of a cell goes through one CP437-to-Unicode table, control codes
// included (0x1B shows as an arrow, as on PC video), so text that came from
// outside can never reach the terminal as a control sequence.
#pragma once
#include <cstdint>
#include <string>

constexpr int SCR_MAXROWS = 100, SCR_MAXCOLS = 200;

struct cell_t {
    uint8_t ch, attr;
    bool operator==(const cell_t &o) const { return ch == o.ch && attr == o.attr; }
};

// Unicode code point of a CP437 byte (byte 0 is a blank).
uint16_t cp437_unicode(uint8_t b);
// The CP437 byte of a code point from 0x80 up, 0 when it has none.
uint8_t unicode_cp437(uint32_t cp);
// Appends the UTF-8 form of a code point below 0x10000.
void utf8_put(std::string &out, uint32_t cp);

// One screen: the cells the program wrote, the cells the terminal shows, and
// the cursor. Writes outside the screen are dropped.
struct screen_t {
    int rows = 25, cols = 80;
    cell_t cells[SCR_MAXROWS * SCR_MAXCOLS];
    cell_t shown[SCR_MAXROWS * SCR_MAXCOLS];
    bool repaint = true;       // the terminal shows nothing known: draw every cell
    int curx = 0, cury = -1;   // cursor, cury < 0 hidden
    int shownx = -1, showny = -2;

    void init(int r, int c);
    void put(int x, int y, uint8_t attr, uint8_t ch)
    {
        if (x >= 0 && y >= 0 && x < cols && y < rows)
            cells[y * cols + x] = {ch, attr};
    }
    cell_t get(int x, int y) const
    {
        return (x >= 0 && y >= 0 && x < cols && y < rows) ? cells[y * cols + x] : cell_t{0, 0};
    }
    void clear(uint8_t attr);
    // Appends to `out` what brings a terminal of trows x tcols that shows
    // `shown` to the current cells (only the part that fits), and the cursor.
    void render(std::string &out, int trows, int tcols);
};

// The ANSI colour selection for a PC attribute (foreground low nibble with its
// bright bit, background bits 4..6).
void attr_sgr(std::string &out, uint8_t attr);

// Sequences that enter and leave the program's screen: alternate screen,
// autowrap off, cursor hidden, cleared; and everything back.
extern const char *const SCR_ENTER;
extern const char *const SCR_LEAVE;
