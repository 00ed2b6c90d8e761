// The key decoder (terminal bytes to BIOS key words) and the renderer (cells
// to ANSI text): the tables of keys, harmless output for every byte value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/terminal.h"

namespace {
// Tests the terminal code without a terminal: bytes and times go into a keydecoder as plain values
// and key words come out, while the renderer writes its output to a string. A key word has the
// scan code in the high byte and the character in the low byte, so 0x1E61 is the key 0x1E with
// 'a'. The decoder keeps unfinished sequences between calls, and timeout settles whether an Esc
// stood alone. The renderer remembers what it sent, so its tests first render once and then look
// at the difference.
std::vector<uint16_t> decode(const std::string &bytes, bool pause = false)
{
    keydecoder d;
    std::vector<uint16_t> keys;
    d.feed((const uint8_t *)bytes.data(), bytes.size(), 1000, keys);
    // Times are milliseconds passed in, so no test has to sleep. After 10 ms an open sequence must
    // still wait; after ESC_WAIT_MS it is given up.
    d.timeout(1000 + (pause ? keydecoder::ESC_WAIT_MS : 10), keys);
    return keys;
}

struct KeyCase {
    const char *what;
    std::string bytes;
    std::vector<uint16_t> keys;
    bool pause = false;
};

TEST(KeyDecoder, TerminalBytesBecomeBiosKeyWords)
{
    // Keys without a character have 0 in the low byte, but Shift with an arrow carries the keypad
    // digit: 0x4838 is Up with '8'. The second CSI number is the modifier: 2 Shift, 3 Alt, 5 Ctrl.
    // Characters without a key of their own have scan code 0 and their CP437 byte, as the umlaut
    // C3 A4 gives 0x0084.
    const KeyCase cases[] = {
        {"F1 (SS3)", "\x1bOP", {0x3B00}},
        {"F3 (SS3)", "\x1bOR", {0x3D00}},
        {"F1 (CSI 11~)", "\x1b[11~", {0x3B00}},
        {"F1 Linux console", "\x1b[[A", {0x3B00}},
        {"F5", "\x1b[15~", {0x3F00}},
        {"F10", "\x1b[21~", {0x4400}},
        {"Shift-F1", "\x1b[1;2P", {0x5400}},
        {"Ctrl-F3", "\x1b[1;5R", {0x6000}},
        {"Ctrl-F5", "\x1b[15;5~", {0x6200}},
        {"Alt-F3", "\x1b[1;3R", {0x6A00}},
        {"Alt-F10", "\x1b[21;3~", {0x7100}},
        {"Alt-x", "\x1bx", {0x2D00}},
        {"Alt-X", "\x1bX", {0x2D00}},
        {"Alt-k", "\x1bk", {0x2500}},
        {"Alt-0", "\x1b" "0", {0x8100}},
        {"Alt-1", "\x1b" "1", {0x7800}},
        {"Up", "\x1b[A", {0x4800}},
        {"Left (SS3)", "\x1bOD", {0x4B00}},
        {"Shift-Up", "\x1b[1;2A", {0x4838}},
        {"Shift-Down", "\x1b[1;2B", {0x5032}},
        {"Shift-Right", "\x1b[1;2C", {0x4D36}},
        {"Shift-Left", "\x1b[1;2D", {0x4B34}},
        {"Home", "\x1b[H", {0x4700}},
        {"Home (1~)", "\x1b[1~", {0x4700}},
        {"End", "\x1b[F", {0x4F00}},
        {"End (4~)", "\x1b[4~", {0x4F00}},
        {"Del", "\x1b[3~", {0x5300}},
        {"Esc after a pause", "\x1b", {0x011B}, true},
        {"Esc not yet", "\x1b", {}, false},
        {"Backspace 0x7F", "\x7f", {0x0E08}},
        {"Backspace 0x08", "\x08", {0x0E08}},
        {"Tab", "\t", {0x0F09}},
        {"Enter", "\r", {0x1C0D}},
        {"Ctrl-Y", "\x19", {0x1519}},
        {"letters", "aZ", {0x1E61, 0x2C5A}},
        {"digit, blank", "1 ", {0x0231, 0x3920}},
        {"a umlaut", "\xc3\xa4", {0x0084}},
        {"sharp s", "\xc3\x9f", {0x00E1}},
        {"box corner", "\xe2\x94\x8c", {0x00DA}},
        {"keys in a row", "\x1bOPa\x1b[A", {0x3B00, 0x1E61, 0x4800}},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(decode(c.bytes, c.pause), c.keys) << c.what;
}

TEST(KeyDecoder, BadInputIsDroppedWhole)
{
    // The x after most of the bad pieces must come out as 0x2D78, which shows that the decoder
    // drops just the bad piece and finds its place again. A cut-off sequence yields nothing after
    // the pause, not an Esc followed by its characters.
    const KeyCase cases[] = {
        {"unknown CSI", "\x1b[99~x", {0x2D78}},
        {"private CSI", "\x1b[?1;2cx", {0x2D78}},
        // ESC ] is no key of ours and goes; the rest arrive as the bytes they are
        {"ESC ]", "\x1b]0;t\x07x", {0x0B30, 0x273B, 0x1474, 0x2207, 0x2D78}},
        {"cut-off sequence", "\x1b[1;", {}, true},
        {"over-long sequence", "\x1b[" + std::string(100, '1') + "~x", {0x2D78}},
        {"invalid UTF-8 lead", "\xff" "x", {0x2D78}},
        {"stray continuation", "\x80x", {0x2D78}},
        {"cut-off UTF-8", "\xc3x", {0x2D78}},
        {"no CP437 byte", "\xe2\x82\xac" "x", {0x2D78}},   // the euro sign
        {"ESC ESC is one Esc", "\x1b\x1b", {0x011B}},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(decode(c.bytes, c.pause), c.keys) << c.what;
}

TEST(KeyDecoder, ASequenceSplitOverReadsStaysWhole)
{
    keydecoder d;
    std::vector<uint16_t> keys;
    d.feed((const uint8_t *)"\x1b[1", 3, 1000, keys);
    // Only 10 ms have passed, so the three bytes are held and not turned into an Esc.
    d.timeout(1010, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(d.pending());
    d.feed((const uint8_t *)";5R", 3, 1020, keys);
    // The joined bytes are ESC [1;5R, which is Ctrl-F3.
    EXPECT_EQ(keys, std::vector<uint16_t>{0x6000});
    EXPECT_FALSE(d.pending());
}

// --- renderer ----------------------------------------------------------------

std::unique_ptr<screen_t> make_screen(int rows, int cols)
{
    auto s = std::make_unique<screen_t>();
    s->init(rows, cols);
    return s;
}

// Code points of UTF-8 text, with our CSI sequences taken out; -1 for a byte
// that is not valid UTF-8.
std::vector<long> code_points_outside_csi(const std::string &out)
{
    std::vector<long> cps;
    for (size_t i = 0; i < out.size();) {
        unsigned char c = (unsigned char)out[i];
        if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
            size_t j = i + 2;
            while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == '?'))
                j++;
            // Skips the final letter too. If the text ends inside a sequence, i passes the end and
            // the loop stops.
            i = j + 1;   // the final byte
            continue;
        }
        // The top bits of the lead byte give the length: 110 is two bytes, 1110 is three. Longer
        // forms count as invalid.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 0;
        if (!len || i + len > out.size()) {
            cps.push_back(-1);
            i++;
            continue;
        }
        long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : (c & 0x0F);
        // Each further byte adds six bits: E2 86 90 goes from 0x02 over 0x86 to 0x2190, the left
        // arrow.
        for (int k = 1; k < len; k++)
            cp = cp << 6 | ((unsigned char)out[i + k] & 0x3F);
        cps.push_back(cp);
        i += len;
    }
    return cps;
}

TEST(Renderer, AllByteValuesGiveNoControlCodes)
{
    auto s = make_screen(25, 80);
    // The 256 values fill the first rows from the top left, so cps[b] below is the cell that holds
    // byte b.
    for (int b = 0; b < 256; b++)
        s->put(b % 80, b / 80, 0x70, (uint8_t)b);
    std::string out;
    s->render(out, 25, 80);
    auto cps = code_points_outside_csi(out);
    // A first render sends every cell, with nothing but CSI sequences in between.
    ASSERT_EQ(cps.size(), 25u * 80u);
    for (long cp : cps) {
        EXPECT_NE(cp, -1);
        // Rules out 0x80 to 0x9F as well, which some terminals take for control codes.
        EXPECT_FALSE(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) << std::hex << cp;
    }
    EXPECT_EQ(cps[0x1B], 0x2190) << "ESC shows as a left arrow";
    EXPECT_EQ(cps[0x07], 0x2022) << "BEL shows as a bullet";
    EXPECT_EQ(cps[0x7F], 0x2302);
    EXPECT_EQ(cps[0x84], 0xE4);
    EXPECT_EQ(cps[0x00], ' ');
    // Every escape in the output begins one of our CSI sequences.
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == 0x1b) {
            EXPECT_EQ(out[i + 1], '[');
        }
    }
}

TEST(Renderer, OnlyChangedCellsAndColoursFromTheAttribute)
{
    auto s = make_screen(25, 80);
    std::string out;
    s->render(out, 25, 80);
    // The first render made the terminal known; from here on only differences may be sent.
    out.clear();
    s->render(out, 25, 80);
    EXPECT_EQ(out, "") << "nothing changed, nothing sent";
    s->put(5, 2, 0x2F, 'A');   // bright white on green
    s->put(6, 2, 0x2F, 'B');
    s->put(0, 3, 0x17, 'C');   // grey on blue
    s->render(out, 25, 80);
    // Positions count from 1, so column 5, row 2 becomes 3;6. B follows A with the same attribute
    // and needs neither a move nor a colour. In 0x2F the low half 15 gives 97 and the high half 2
    // gives 42. In 0x17 the blue background is 1 in the attribute but 4 in ANSI, hence 44.
    EXPECT_EQ(out, "\x1b[3;6H\x1b[0;97;42mAB\x1b[4;1H\x1b[0;37;44mC");
}

TEST(Renderer, ASmallTerminalGetsTheTopLeftPart)
{
    auto s = make_screen(25, 80);
    // Column 9 of row 4 is the last cell that a terminal of 5 rows and 10 columns can show.
    s->put(9, 4, 0x07, 'x');
    s->put(10, 4, 0x07, 'y');   // right of a 10-column terminal
    s->put(0, 5, 0x07, 'z');    // below a 5-row terminal
    std::string out;
    s->render(out, 5, 10);
    EXPECT_EQ(code_points_outside_csi(out).size(), 50u) << "5 rows of 10 cells";
    EXPECT_NE(out.find('x'), std::string::npos);
    EXPECT_EQ(out.find('y'), std::string::npos);
    EXPECT_EQ(out.find('z'), std::string::npos);
    for (size_t p = out.find("\x1b["); p != std::string::npos; p = out.find("\x1b[", p + 1)) {
        int r = 0, c = 0, n = 0;
        // Colour sequences can also begin with two numbers, so %n finds the place after them and
        // only an H there makes it a cursor move.
        if (sscanf(out.c_str() + p, "\x1b[%d;%d%n", &r, &c, &n) == 2 && out[p + n] == 'H') {
            EXPECT_LE(r, 5);
            EXPECT_LE(c, 10);
        }
    }
}

TEST(Renderer, CursorShownWhereSetAndHiddenAgain)
{
    auto s = make_screen(25, 80);
    std::string out;
    s->render(out, 25, 80);
    out.clear();
    s->curx = 4, s->cury = 7;
    s->render(out, 25, 80);
    // The cells are unchanged, so only the move, counted from 1, and the show sequence are sent.
    EXPECT_EQ(out, "\x1b[8;5H\x1b[?25h");
    out.clear();
    // A negative row hides the cursor; no move is sent with it.
    s->cury = -1;
    s->render(out, 25, 80);
    EXPECT_EQ(out, "\x1b[?25l");
}
} // namespace
