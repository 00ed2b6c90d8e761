// Windows, dialogs and the line editor on the cell buffer, run inside tasks
// with the test clock; keys come through the BIOS buffer as typed keys do.
#include <string>

#include "console/window.h"
#include "kernel/kernel_fixture.h"
#include "platform/screen.h"
#include "platform/sysio.h"

namespace {
// Text of n cells from (x, y) of the screen; byte 0 reads as a blank.
std::string cells(int x, int y, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        // A cell holds the character in its low byte and the colour in its high byte, so the mask
        // drops the colour.
        char c = (char)(vgetcell(x + i, y) & 0xFF);
        s += c ? c : ' ';
    }
    return s;
}

// Writes the corners into the window of the running task. They are inclusive and the frame takes
// one cell on each side: 0, 1, 39, 6 is 40 x 6 cells with a text area of 38 x 4. It draws nothing
// itself, so the tests call it before the preparewin or win_zoom that uses the corners.
void setcorners(int x1, int y1, int x2, int y2)
{
    curwin->x1 = (int16_t)x1, curwin->y1 = (int16_t)y1, curwin->x2 = (int16_t)x2, curwin->y2 = (int16_t)y2;
}

void puts_win(const char *s)
{
    for (; *s; s++)
        win_putc((uint8_t)*s);
}

// Queues keys ahead of the code that reads them: a dialog called afterwards finds them waiting, in
// this order. Each value has the scan code in its high byte and the character in its low byte.
void type(std::initializer_list<uint16_t> keys)
{
    for (uint16_t k : keys)
        bios_inject(k);
}
void type(const char *text)
{
    // The inner cast stops sign extension where char is signed: 0xE4 would otherwise arrive as
    // 0xFFE4, with a false scan code. The scan code of these keys is 0.
    for (; *text; text++)
        bios_inject((uint16_t)(uint8_t)*text);
}

// ENTER is scan code 0x1C with character 13. The cursor keys, HOME, END and DEL have character 0,
// so the scan code alone tells them apart.
constexpr uint16_t ENTER = 0x1C0D, ESC = 0x011B, UP = 0x4800, DOWN = 0x5000, LEFT = 0x4B00, RIGHT = 0x4D00,
                   HOME = 0x4700, END = 0x4F00, DEL = 0x5300, BS = 0x0E08, CTRLY = 0x1519;

class Windows : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        // The key buffer is emptied before and after each test, so that keys one test leaves
        // unread cannot answer a dialog in the next.
        bios_clear();
        setcolors();
    }
    void TearDown() override
    {
        bios_clear();
        KernelHome::TearDown();
    }
};

// A window task: corners and lines to print from a table, then it waits.
struct WinSpec {
    int x1, y1, x2, y2;
    uint16_t ring;
    const char *text;
};
// Task functions are plain function pointers and take one string, so whatever else a window task
// needs goes through these globals. A window's number, 0 to 3, is its index in both arrays.
WinSpec specs[4];
int ids[4];
bool done;

void wintask(char *param)
{
    // The name built by start_win arrives here as the parameter: "W1" selects specs[1].
    const WinSpec &s = specs[param[1] - '0'];
    setcorners(s.x1, s.y1, s.x2, s.y2);
    preparewin(win_redraw, param, s.ring);
    puts_win(s.text);
    // The task must stay alive for its window to stay on the screen. Waiting in wdelay lets the
    // other tasks run until the test sets done.
    while (!done)
        wdelay(55);
}

// Starts window task i and returns its task id, which is also its index in tasktab. The spec is
// copied into the table first, because the caller passes a temporary and the task reads its entry
// when it runs.
int start_win(int i, const WinSpec &s)
{
    specs[i] = s;
    char name[4] = {'W', (char)('0' + i), 0};
    return ids[i] = newtask(TF_WINDOW | TF_FOCUS, 0, wintask, name);
}

TEST_F(Windows, ACoveredWindowShowsItsLastLinesWhenRaised)
{
    // Static, because a lambda that becomes a task function cannot capture; the loop variable d is
    // copied here for it.
    static int delay;
    for (int d : {0, 1}) {   // output straight to the cells, and deferred to the scheduler's redraw
        delay = d;
        // The round before left this true, which would end the new window tasks at once.
        done = false;
        run([](char *) {
            cfg.scrolldelay = (int16_t)delay;
            start_win(0, {0, 1, 39, 6, 500, ""});   // text area 38 x 4
            start_win(1, {0, 0, 50, 10, 500, "cover"});
            wdelay(300);
            // The test poses as the covered window's task, so that win_putc writes to that window.
            // Both pointers have to change together, and there is no wait until they are set back,
            // since a task switch in between would find the wrong current task.
            curwin = tasktab[ids[0]]->win;
            curtask = tasktab[ids[0]];
            for (int i = 0; i < 10; i++) {
                char line[16];
                // The line feed goes in front of each line but the first, so the last line does
                // not scroll the text once more. Ten lines in four rows leave line6 to line9
                // visible.
                snprintf(line, sizeof line, "%sline%d", i ? "\n" : "", i);
                puts_win(line);
            }
            // curtid was not touched, so it still leads back to the test's own task and window.
            curtask = tasktab[curtid];
            curwin = curtask->win;
            wdelay(300);
            EXPECT_EQ(cells(1, 1, 5), "cover") << "the covering window keeps its cells";
            setfocus(ids[0]);
            wdelay(300);
            for (int r = 0; r < 4; r++)
                EXPECT_EQ(cells(1, 2 + r, 6), "line" + std::to_string(6 + r) + " ") << r;
            // The rest of the last row, x = 7 to 38, must be blank: nothing of the covering window
            // may remain there.
            EXPECT_EQ(cells(7, 5, 32), std::string(32, ' '));
            done = true;
            finish();
        });
    }
}

TEST_F(Windows, AWrappedRingRedrawsTheNewestLines)
{
    run(
        [](char *) {
            setcorners(10, 10, 30, 14);   // text area 19 x 3
            preparewin(win_redraw, "Ring", 50);
            // Twenty lines of 3 characters and 19 line feeds are 79 bytes, more than the ring of
            // 50 holds, so the oldest text is overwritten.
            for (int i = 0; i < 20; i++) {
                char line[8];
                snprintf(line, sizeof line, "%sL%02d", i ? "\n" : "", i);
                puts_win(line);
            }
            EXPECT_GT(curwin->wraps, 0);
            win_redraw(1);
            EXPECT_EQ(cells(11, 11, 4), "L17 ");
            EXPECT_EQ(cells(11, 12, 4), "L18 ");
            EXPECT_EQ(cells(11, 13, 4), "L19 ");
            // Row and column count from 0 within the text area: the third row, just behind the
            // three characters of "L19".
            EXPECT_EQ(curwin->row, 2);
            EXPECT_EQ(curwin->col, 3);
            finish();
        },
        TF_WINDOW);
}

TEST_F(Windows, TabMovesToTheNextMultipleOfEight)
{
    static int delay;
    for (int d : {0, 1}) {
        delay = d;
        run(
            [](char *) {
                cfg.scrolldelay = (int16_t)delay;
                setcorners(0, 0, 40, 5);
                preparewin(win_redraw, "Tab", 200);
                puts_win("abcd\tX\n\tY");
                // With deferred output the cells are not up to date yet, so the test redraws by
                // hand instead of waiting for the scheduler.
                if (delay)
                    win_redraw(0);
                EXPECT_EQ(cells(1, 1, 10), "abcd    X ");
                EXPECT_EQ(cells(1, 2, 10), "        Y ");
                finish();
            },
            TF_WINDOW);
    }
}

TEST_F(Windows, ControlBytesFromOutsideAreShownNotObeyed)
{
    run(
        [](char *) {
            setcorners(0, 0, 79, 5);
            preparewin(win_redraw, "Trace", 500);
            // The text imitates terminal commands: an ESC must take a cell as a visible character,
            // while the BEL (7) leaves no cell at all, so "pwned" and " and" meet.
            puts_win("cmd \x1b]0;pwned\x07 and \x1b[2J!");
            win_redraw(1);
            EXPECT_EQ(cells(1, 1, 25), std::string("cmd \x1b]0;pwned and \x1b[2J!  "));
            // The text starts at x = 1 and "cmd " is four characters, so the first ESC is at x =
            // 5.
            EXPECT_EQ(vgetcell(5, 1) >> 8, attrs[A_CTRL]) << "a control byte in its own colour";
            std::string out;
            video_render(out, true);
            for (size_t i = 0; i < out.size(); i++) {
                if (out[i] == 0x1b) {
                    EXPECT_EQ(out[i + 1], '[') << "only the renderer's own sequences";
                    EXPECT_NE(out.substr(i, 4), "\x1b[2J");
                }
                EXPECT_NE(out[i], 7);
            }
            std::string text;   // the output without the renderer's sequences
            for (size_t i = 0; i < out.size(); i++) {
                // Jumps to the letter that ends the sequence; the loop's own step then moves past
                // it.
                if (out[i] == 0x1b)
                    i = out.find_first_of("HJhlm", i);
                else
                    text += out[i];
            }
            // The three bytes are the UTF-8 form of a left arrow, the glyph that the PC character
            // set has for code 27.
            EXPECT_NE(text.find("\xe2\x86\x90]0;pwned and \xe2\x86\x90[2J!"), std::string::npos);
            finish();
        },
        TF_WINDOW);
}

TEST_F(Windows, WritesAreClippedToTheScreen)
{
    run(
        [](char *) {
            setcorners(60, 20, 95, 40);   // a cascaded window past the right and bottom edges
            preparewin(win_redraw, "Far", 500);
            // The text area is 34 cells wide, so the 31 digits fit on one line without wrapping.
            // Of these, x = 61 to 79 lies on the screen, which is 19 digits.
            puts_win("0123456789012345678901234567890\n1\n2\n3\n4\n5\n6");
            win_redraw(1);
            EXPECT_EQ(cells(61, 21, 19), "0123456789012345678");
            EXPECT_EQ(video_owner(95, 40), -1);
            finish();
        },
        TF_WINDOW);
}

// Dialogs read keys from the task's key ring: the test task has the focus.
class Dialogs : public Windows {
protected:
    // Gives the test task a window over the whole screen and the focus. Without the focus the
    // typed keys would not reach its key ring.
    static void prepare()
    {
        setcorners(0, 0, 79, 24);
        preparewin(win_redraw, "Test", 100);
        setfocus(curtid);
    }
    // Hides the inherited run, so that the dialog tests get a task with a window that may take the
    // focus.
    static void run(taskfn_t body) { KernelHome::run(body, TF_WINDOW | TF_FOCUS); }
};

TEST_F(Dialogs, YesNoBoxWithDefaultYes)
{
    // The result is 1 for yes, 0 for no and 27 for ESC. Enter takes the default, j, Y and O mean
    // yes, N means no, and x is passed over until a valid key comes.
    static const struct {
        std::initializer_list<uint16_t> keys;
        int result;
    } cases[] = {{{ENTER}, 1}, {{0x246A}, 1}, {{ESC}, 27}, {{0x2D78, 0x314E}, 0}, {{0x2D78, 0x1559}, 1}, {{0x184F}, 1}};
    static int i;
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++)
        run([](char *) {
            prepare();
            type(cases[i].keys);
            EXPECT_EQ(ynbox("Mailbox shutdown?", 1), cases[i].result) << i;
            EXPECT_EQ(boxes_open, 0);
            finish();
        });
}

TEST_F(Dialogs, YesNoBoxShowsTheQuestionAndRestoresTheScreen)
{
    run([](char *) {
        prepare();
        std::string before = cells(20, 12, 40);
        // ynbox holds the test task until a key comes, so a second task looks at the open box. It
        // types Enter last, because that closes the box it checks.
        newtask(0, 0, [](char *) {
            wdelay(200);
            EXPECT_EQ(cells(22, 12, 26), "Mailbox shutdown?  (Y/N) N");
            EXPECT_NE(cells(20, 10, 40).find(" Message "), std::string::npos);
            type({ENTER});
        }, "Typist");
        EXPECT_EQ(ynbox("Mailbox shutdown?", 0), 0);
        EXPECT_EQ(cells(20, 12, 40), before);
        finish();
    });
}

TEST_F(Dialogs, InputBoxReturnsTheEndingKey)
{
    run([](char *) {
        prepare();
        char buf[24] = "";
        type("dl1abc");
        type({ENTER});
        EXPECT_EQ(inputwin("Login", "Call [Boxcall]:", buf, 20), 13);
        EXPECT_STREQ(buf, "dl1abc");
        strcpy(buf, "3");
        type({ESC});
        EXPECT_EQ(inputwin("Window", "new window:", buf, 3), 27);
        finish();
    });
}

TEST_F(Dialogs, LineEditorKeys)
{
    // For example, after "abc" two LEFT move the cursor from 3 to 1, and X is inserted there:
    // "aXbc". The last case, index 10, is the one that ends with Tab and so returns 9 instead of
    // 13.
    static const struct {
        const char *prefill;
        std::initializer_list<uint16_t> keys;
        const char *result;
    } cases[] = {
        {"", {'a', 'b', 'c', LEFT, LEFT, 'X', ENTER}, "aXbc"},
        {"", {'a', 'b', 'c', HOME, DEL, ENTER}, "bc"},
        {"", {'a', 'b', 'c', BS, ENTER}, "ab"},
        {"", {'a', 'b', HOME, END, 'c', ENTER}, "abc"},
        {"", {'a', 'b', CTRLY, 'c', ENTER}, "c"},
        {"12", {'3', ENTER}, "3"},                 // a character first clears the prefilled field
        {"12", {LEFT, '3', ENTER}, "132"},          // another key first keeps it
        {"", {'a', ' ', ' ', ENTER}, "a"},          // trailing blanks go
        {"", {'a', 'b', 'c', 'd', 'e', 'f', ENTER}, "abcde"},   // the field is 5 wide
        {"", {'a', 'b', 'c', 'd', 'e', HOME, 'X', ENTER}, "Xabcd"},   // the last one falls off
        {"", {'a', 0x3B00, 0x0F09}, "a"},           // other extended keys are ignored; Tab ends
    };
    static int i;
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++)
        run([](char *) {
            prepare();
            lineedit_reset();
            char buf[8];
            strcpy(buf, cases[i].prefill);
            type(cases[i].keys);
            int k = lineedit(1, 1, 5, buf);
            EXPECT_STREQ(buf, cases[i].result) << i;
            EXPECT_EQ(k, i == 10 ? 9 : 13) << i;
            // The field on the screen is filled up with blanks to its width of 5, which also shows
            // that deleted characters were wiped.
            EXPECT_EQ(cells(1, 1, 5), (std::string(cases[i].result) + "     ").substr(0, 5)) << i;
            finish();
        });
}

TEST_F(Dialogs, LineEditorHistory)
{
    run([](char *) {
        prepare();
        lineedit_reset();
        char buf[24];
        // Edits one line from an empty field and returns it. Calls depend on each other, since a
        // line that is not blank joins the history that later calls recall.
        auto edit = [&](std::initializer_list<uint16_t> keys) {
            buf[0] = 0;
            type(keys);
            lineedit(1, 1, 20, buf);
            return std::string(buf);
        };
        EXPECT_EQ(edit({UP, ENTER}), "") << "Up on an empty history";
        for (int n = 1; n <= 11; n++) {
            std::string line = "line" + std::to_string(n);
            // These characters are queued before edit adds its Enter, so the editor reads the
            // whole line first.
            for (char c : line)
                bios_inject((uint8_t)c);
            EXPECT_EQ(edit({ENTER}), line);
        }
        // Every line ended is stored again, a recalled one too.
        EXPECT_EQ(edit({UP, UP, UP, UP, UP, UP, UP, UP, UP, UP, UP, UP, ENTER}), "line2") << "line1 is gone";
        // The history now ends with line11, line2. Up gives line2, Up gives line11 and Down
        // returns to line2, which is stored once more; the next call therefore needs three Up to
        // reach line11.
        EXPECT_EQ(edit({UP, UP, DOWN, ENTER}), "line2") << "Up, Up, Down: the newest again";
        EXPECT_EQ(edit({UP, UP, UP, ENTER}), "line11");
        EXPECT_EQ(edit({UP, DOWN, ENTER}), "") << "Down after the newest clears";
        EXPECT_EQ(edit({' ', ' ', ENTER}), "");
        EXPECT_EQ(edit({UP, ENTER}), "line11") << "a blank line is not stored";
        finish();
    });
}

TEST_F(Dialogs, MessageClosesAfterItsTimeOrAtAKey)
{
    run([](char *) {
        prepare();
        const char *lines[] = {"Hello", nullptr};
        uint32_t t0 = ticks();
        message("Hi", lines, 2);
        uint32_t waited = ticks() - t0;
        // A tick is 55 ms: 16 waits of 127 ms are 2032 ms, at least 36 whole ticks. The upper
        // bound of 68 leaves room for each wait being rounded up to ticks.
        EXPECT_GE(waited, 16u * 127 / 55);   // 16 waits of 127 ms
        EXPECT_LE(waited, 16u * 4 + 4);
        type({'x', 'y'});
        t0 = ticks();
        message("Hi", lines, 2);
        EXPECT_LT(ticks() - t0, 8u);
        EXPECT_EQ(con_getch() & 0xFF, 'y') << "only the first key is taken";
        finish();
    });
}

TEST_F(Dialogs, DragKeepsTheWindowOnScreenAndAtLeastThreeByThree)
{
    // A move keeps the size and stops at the screen edge; a shifted cursor key moves only the
    // right or bottom edge. ESC ends the drag like Enter and does not undo it. In the last case x2
    // goes from 78 to 79, and the second RIGHT and the Shift-Right then change nothing.
    static const struct {
        int from[4];
        std::initializer_list<uint16_t> keys;
        int to[4];
    } cases[] = {
        {{0, 1, 10, 5}, {LEFT, LEFT, ENTER}, {0, 1, 10, 5}},
        {{0, 1, 10, 5}, {UP, UP, UP, ENTER}, {0, 0, 10, 4}},
        {{0, 1, 10, 5}, {RIGHT, DOWN, ESC}, {1, 2, 11, 6}},
        {{0, 1, 10, 5}, {0x4838, 0x4838, 0x4838, 0x4838, ENTER}, {0, 1, 10, 3}},   // Shift-Up shrinks to 3 rows
        {{0, 1, 5, 5}, {0x4B34, 0x4B34, 0x4B34, 0x4B34, ENTER}, {0, 1, 2, 5}},     // Shift-Left to 3 columns
        {{0, 1, 10, 5}, {0x4D36, 0x5032, ENTER}, {0, 1, 11, 6}},                   // Shift-Right, Shift-Down grow
        {{70, 20, 78, 23}, {RIGHT, RIGHT, DOWN, DOWN, 0x4D36, 0x5032, ENTER}, {71, 21, 79, 24}},
    };
    static int i;
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++)
        run([](char *) {
            prepare();
            const int *f = cases[i].from, *t = cases[i].to;
            // Replaces the full-screen corners from prepare with the start position of this case.
            setcorners(f[0], f[1], f[2], f[3]);
            type(cases[i].keys);
            win_zoom(curwin->number, 1);
            EXPECT_EQ(curwin->x1, t[0]) << i;
            EXPECT_EQ(curwin->y1, t[1]) << i;
            EXPECT_EQ(curwin->x2, t[2]) << i;
            EXPECT_EQ(curwin->y2, t[3]) << i;
            EXPECT_EQ(curwin->width, t[2] - t[0] + 1) << i;
            EXPECT_EQ(curwin->height, t[3] - t[1] + 1) << i;
            EXPECT_EQ(video_owner(0, 24) == 255 || video_owner(0, 24) == curwin->number, true);
            finish();
        });
}

} // namespace
