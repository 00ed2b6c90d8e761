// Terminal raw mode, screen switching, writing, and the key decoder (see terminal.h).
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/sysio.h"

// --- key decoder ---------------------------------------------------------------

namespace {
// BIOS scan codes of the ASCII characters on a US keyboard, 0 = none.
struct scanrow {
    // The characters stand in the order of neighbouring keys, so the position in the string added
    // to `first` gives the scan code.
    const char *chars;
    uint8_t first;
};
const scanrow scanrows[] = {
    {"1234567890-=", 0x02}, {"!@#$%^&*()_+", 0x02}, {"qwertyuiop[]", 0x10}, {"QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", 0x1E}, {"ASDFGHJKL:\"~", 0x1E}, {"\\zxcvbnm,./", 0x2B}, {"|ZXCVBNM<>?", 0x2B},
};

// 'e' is at position 2 of "qwertyuiop[]", so it gets 0x10 + 2 = 0x12. The test for 0 matters
// because strchr would find the end of the first string and return 0x0E.
uint8_t scan_of(uint8_t c)
{
    if (c == ' ')
        return 0x39;
    for (const scanrow &r : scanrows)
        if (const char *p = c ? strchr(r.chars, c) : nullptr)
            return (uint8_t)(r.first + (p - r.chars));
    return 0;
}

uint16_t key(uint8_t scan, uint8_t ch) { return (uint16_t)(scan << 8 | ch); }

// Function key n (1..10) with the xterm modifier parameter (1 none, 2 Shift,
// 3 Alt, 5 Ctrl, and sums of them): Ctrl before Alt before Shift.
uint16_t fkey(int n, int mod)
{
    // Less one, the parameter is a bit mask: 1 Shift, 2 Alt, 4 Ctrl. A parameter of 6 gives 5,
    // Shift with Ctrl, and Ctrl wins.
    int m = mod > 1 ? mod - 1 : 0;
    // Each base is one below the code of F1, as n starts at 1: plain F1 is 0x3B, Shift-F1 0x54,
    // Ctrl-F1 0x5E, Alt-F1 0x68.
    int base = (m & 4) ? 0x5D : (m & 2) ? 0x67 : (m & 1) ? 0x53 : 0x3A;
    return key((uint8_t)(base + n), 0);
}

uint16_t fkey_1112(int n, int mod)   // F11, F12
{
    int m = mod > 1 ? mod - 1 : 0;
    // Here too the base is one below the first key: F11 is 0x85 and F12 0x86 without a modifier.
    int base = (m & 4) ? 0x88 : (m & 2) ? 0x8A : (m & 1) ? 0x86 : 0x84;
    return key((uint8_t)(base + n - 10), 0);
}

// Cursor keys A..D (up, down, right, left), H home, F end, with a modifier.
uint16_t cursorkey(uint8_t final, int mod)
{
    int m = mod > 1 ? mod - 1 : 0;
    switch (final) {
    // Shift alone gives the scan code with the digit of the numeric pad as character, here '8'
    // (0x38). With Ctrl added the Ctrl code is used; Alt alone gives the plain key.
    case 'A': return m == 1 ? 0x4838 : (m & 4) ? 0x8D00 : 0x4800;
    case 'B': return m == 1 ? 0x5032 : (m & 4) ? 0x9100 : 0x5000;
    case 'C': return m == 1 ? 0x4D36 : (m & 4) ? 0x7400 : 0x4D00;
    case 'D': return m == 1 ? 0x4B34 : (m & 4) ? 0x7300 : 0x4B00;
    case 'H': return (m & 4) ? 0x7700 : 0x4700;
    case 'F': return (m & 4) ? 0x7500 : 0x4F00;
    }
    return 0;
}

uint16_t tildekey(int n, int mod)
{
    switch (n) {
    case 1: case 7: return cursorkey('H', mod);
    case 2: return 0x5200;
    case 3: return 0x5300;
    case 4: case 8: return cursorkey('F', mod);
    case 5: return 0x4900;
    case 6: return 0x5100;
    // The numbers have gaps at 16 and 22, so the offset changes: 15 is F5, 17 is F6, 21 is F10, 23
    // is F11.
    case 11: case 12: case 13: case 14: case 15: return fkey(n - 10, mod);
    case 17: case 18: case 19: case 20: case 21: return fkey(n - 11, mod);
    case 23: case 24: return fkey_1112(n - 12, mod);
    }
    return 0;
}
} // namespace

uint16_t ascii_key(uint8_t c) { return key(scan_of(c), c); }

uint16_t alt_key(uint8_t c)
{
    // Alt-1 to Alt-9 are 0x78 to 0x80. The low byte 0 marks a key without a character.
    if (c >= '1' && c <= '9')
        return key((uint8_t)(0x78 + c - '1'), 0);
    if (c == '0')
        return 0x8100;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return key(scan_of(c), 0);
    return 0;
}

// The decoder's state outlasts the call, so a sequence or UTF-8 character split over two reads is
// still put together. Keys are appended to `keys`.
void keydecoder::feed(const uint8_t *p, size_t n, uint64_t now_ms, std::vector<uint16_t> &keys)
{
    for (size_t i = 0; i < n; i++) {
        // Only the ESC that opens a sequence sets the time; later bytes do not extend the wait.
        if (p[i] == 0x1B && seqlen == 0 && !discarding && !linuxfkey)
            esctime = now_ms;
        byte(p[i], keys);
    }
}

// This has to be called even when no bytes arrive: a lone ESC becomes a key only here, once
// ESC_WAIT_MS has passed.
void keydecoder::timeout(uint64_t now_ms, std::vector<uint16_t> &keys)
{
    if ((seqlen == 0 && !discarding && !linuxfkey) || now_ms - esctime < ESC_WAIT_MS)
        return;
    if (seqlen == 1 && !discarding && !linuxfkey)
        keys.push_back(0x011B);   // a lone ESC is the Esc key; a cut-off sequence is dropped whole
    seqlen = 0;
    discarding = linuxfkey = false;
}

// Control bytes and characters outside escape sequences.
void keydecoder::plain(uint8_t b, std::vector<uint16_t> &keys)
{
    // Each continuation byte adds six bits. C3 A4 gives 3 << 6 | 0x24 = 0xE4, which is looked up
    // in code page 437; a character without a place there yields no key. These keys carry scan
    // code 0.
    if (utf8left > 0) {
        if ((b & 0xC0) == 0x80) {
            utf8cp = utf8cp << 6 | (b & 0x3F);
            if (--utf8left == 0) {
                if (uint8_t c = unicode_cp437(utf8cp))
                    keys.push_back(c);
            }
            return;
        }
        // The byte that broke the character off is not lost: it is decoded below on its own.
        utf8left = 0;   // cut off: the partial character is dropped
    }
    if (b >= 0x80) {
        // C0 and C1 could only begin overlong forms, and lead bytes above F4 lie beyond Unicode,
        // so the ranges leave them out.
        if (b >= 0xC2 && b <= 0xDF)
            utf8left = 1, utf8cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF)
            utf8left = 2, utf8cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4)
            utf8left = 3, utf8cp = b & 0x07;
        return;   // a stray continuation or invalid lead byte is dropped
    }
    // These bytes are settled before the Ctrl rule below, so Ctrl-H arrives as Backspace, Ctrl-I
    // as Tab and Ctrl-M as Enter.
    switch (b) {
    case 0x7F:
    case 0x08: keys.push_back(0x0E08); return;
    case 0x09: keys.push_back(0x0F09); return;
    case 0x0D: keys.push_back(0x1C0D); return;
    case 0x0A: keys.push_back(0x1C0A); return;
    case 0x00: keys.push_back(0x0300); return;
    case 0x1C: keys.push_back(0x2B1C); return;
    case 0x1D: keys.push_back(0x1B1D); return;
    case 0x1E: keys.push_back(0x071E); return;
    case 0x1F: keys.push_back(0x0C1F); return;
    }
    // Byte 1 becomes 'a' with scan code 0x1E, so Ctrl-A is 0x1E01. ESC does not get here, as
    // `byte` takes it first.
    if (b < 0x20)
        keys.push_back(key(scan_of((uint8_t)('a' + b - 1)), b));   // Ctrl + letter
    else
        keys.push_back(ascii_key(b));
}

// Each byte goes to one state, tested in this order: the Linux console key, an overlong sequence
// being skipped, then the position in `seq`.
void keydecoder::byte(uint8_t b, std::vector<uint16_t> &keys)
{
    if (linuxfkey) {   // "ESC [ [" A..E: F1..F5 of the Linux console
        linuxfkey = false;
        if (b >= 'A' && b <= 'E')
            keys.push_back(fkey(b - 'A' + 1, 1));
        return;
    }
    // The rest of an overlong sequence is swallowed up to its final byte, so that its tail does
    // not turn up as typed text.
    if (discarding) {
        if (b >= 0x40 && b <= 0x7E)
            discarding = false;
        return;
    }
    if (seqlen == 0) {
        if (b == 0x1B) {
            // A character cut off by the ESC is forgotten here, or it would go on collecting after
            // the sequence.
            utf8left = 0;
            seq[seqlen++] = b;
        } else
            plain(b, keys);
        return;
    }
    if (seqlen == 1) {
        // Alt-[ sends the same two bytes as the start of a sequence; when nothing follows,
        // `timeout` drops it.
        if (b == '[' || b == 'O') {
            seq[seqlen++] = b;
            return;
        }
        seqlen = 0;
        if (b == 0x1B)
            keys.push_back(0x011B);   // ESC ESC (Alt-Esc): one Esc
        else if (uint16_t k = alt_key(b))
            keys.push_back(k);
        return;   // ESC with anything else is no key of ours
    }
    if (seq[1] == 'O') {   // SS3: one final byte
        seqlen = 0;
        if (b >= 'P' && b <= 'S')
            keys.push_back(fkey(b - 'P' + 1, 1));
        else if (b == 'M')
            keys.push_back(0x1C0D);
        else if (uint16_t k = cursorkey(b, 1))
            keys.push_back(k);
        return;
    }
    // CSI: parameter and intermediate bytes up to a final byte.
    if (b >= 0x40 && b <= 0x7E) {
        // There is always room for the final byte, because the length check below keeps the last
        // place of `seq` free.
        seq[seqlen++] = b;
        sequence_end(keys);
        return;
    }
    if (b < 0x20 || b > 0x7E) {   // not part of any sequence: drop what came so far
        seqlen = 0;
        return;
    }
    if (seqlen >= (int)sizeof seq - 1) {
        seqlen = 0;
        discarding = true;
        return;
    }
    seq[seqlen++] = b;
}

// A complete CSI sequence in seq: ESC '[' parameters final.
void keydecoder::sequence_end(std::vector<uint16_t> &keys)
{
    // ESC [ 1 ; 5 A ends with params 1 and 5 and np 2: final 'A' with modifier 5 is Ctrl-Up,
    // 0x8D00.
    uint8_t final = seq[seqlen - 1];
    int params[4] = {0, 0, 0, 0};
    int np = 0;
    bool ok = true, digits = false;
    for (int i = 2; i < seqlen - 1 && ok; i++) {
        uint8_t c = seq[i];
        if (c >= '0' && c <= '9') {
            if (np == 0)
                np = 1;
            params[np - 1] = params[np - 1] * 10 + (c - '0');
            // Checking after each digit keeps the number from overflowing: it reaches 99999 at
            // most before the loop stops.
            if (params[np - 1] > 9999)
                ok = false;
            digits = true;
        } else if (c == ';' && np < 4) {
            if (np == 0)
                np = 1;
            np++;
        } else
            ok = false;   // private markers, intermediates: not a key we know
    }
    // Cleared before the returns below, so a refused sequence also leaves the decoder ready for
    // the next byte.
    seqlen = 0;
    if (!ok)
        return;
    int mod = np >= 2 ? params[1] : 1;
    uint16_t k = 0;
    // The second '[' of a Linux console key lies in the range of final bytes and so ends a
    // sequence here; the letter that names the key is still to come.
    if (final == '[' && !digits && np == 0) {
        linuxfkey = true;
        return;
    }
    // With '~' the first number names the key, as in ESC [ 15 ~ for F5; otherwise the final byte
    // does, as in ESC [ 1 ; 2 P for Shift-F1.
    if (final == '~')
        k = tildekey(params[0], mod);
    else if (final >= 'P' && final <= 'S')
        k = fkey(final - 'P' + 1, mod);
    else if (final == 'Z')
        k = 0x0F00;
    else
        k = cursorkey(final, mod);
    if (k)
        keys.push_back(k);
}

// --- the terminal --------------------------------------------------------------

namespace {
// `isopen` and `gone` are never reset: after the terminal is lost, term_open keeps returning
// false. `entered` means raw mode and the program's screen are on.
bool isopen, gone, entered;
// Settings, size and output go through outfd. infd stays -1 when standard input is not a terminal;
// the screen then works without keys.
int outfd = 1, infd = -1;
termios saved;
// Starts at 1 so that the first term_resized call reports a change.
volatile sig_atomic_t winch = 1;
keydecoder decoder;

void on_winch(int) { winch = 1; }

void drop_terminal()
{
    // The terminal went away: no more reads or writes, ever.
    if (infd >= 0)
        io_unwatch(infd);
    gone = true;
    entered = false;
}

bool write_all(const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(outfd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd pf{outfd, POLLOUT, 0};
                // Output that finds no room within a second counts as failed, and term_write then
                // gives the terminal up.
                if (poll(&pf, 1, 1000) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}
} // namespace

bool term_open()
{
    if (isopen)
        return !gone;
    if (!isatty(outfd))
        return false;
    // Saved before anything is changed: term_enter derives raw mode from this copy and term_leave
    // puts it back.
    if (tcgetattr(outfd, &saved) != 0)
        return false;
    isopen = true;
    if (isatty(0))
        infd = 0;
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    return true;
}

bool term_active() { return isopen && !gone; }
bool term_entered() { return entered && !gone; }
int term_infd() { return term_active() ? infd : -1; }

void term_enter()
{
    if (!term_active() || entered)
        return;
    termios raw = saved;
    // Without ICRNL the Enter key stays 0x0D and differs from Ctrl-J; without IXON Ctrl-S and
    // Ctrl-Q arrive as keys.
    raw.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~(tcflag_t)OPOST;
    // Without ISIG Ctrl-C arrives as byte 3 instead of raising SIGINT, and without ICANON bytes
    // come before Enter is pressed.
    raw.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // With both at 0 a read never waits. term_readkeys polls before it reads, so there 0 bytes
    // mean a hang-up.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(outfd, TCSADRAIN, &raw) != 0) {
        drop_terminal();
        return;
    }
    // Set before the first write: if that write fails, drop_terminal clears it again.
    entered = true;
    if (infd >= 0)
        io_watch(infd);
    winch = 1;
    term_write(SCR_ENTER);
}

void term_leave()
{
    if (!isopen || !entered)
        return;
    entered = false;
    if (infd >= 0)
        io_unwatch(infd);   // cooked input waits for the next reader, not in io_wait
    if (!gone) {
        // The leave sequence goes out first, and TCSADRAIN waits until it is sent before the old
        // settings return.
        write_all(SCR_LEAVE, strlen(SCR_LEAVE));
        tcsetattr(outfd, TCSADRAIN, &saved);
    }
}

void term_emergency_restore()
{
    if (!isopen || !entered || gone)
        return;
    entered = false;
    // One plain write without retries, and TCSANOW below, so that this path does not wait for
    // output to drain; the watch list is left alone.
    ssize_t r = write(outfd, SCR_LEAVE, strlen(SCR_LEAVE));
    (void)r;
    tcsetattr(outfd, TCSANOW, &saved);
}

void term_size(int &rows, int &cols)
{
    // Both stay 0 when there is no terminal or its size cannot be read.
    rows = cols = 0;
    winsize ws{};
    if (term_active() && ioctl(outfd, TIOCGWINSZ, &ws) == 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
}

bool term_resized()
{
    if (!winch)
        return false;
    // Cleared before the caller asks for the size, so a change that comes later is reported by the
    // next call.
    winch = 0;
    return true;
}

void term_write(const std::string &s)
{
    if (!term_active() || s.empty())
        return;
    if (!write_all(s.data(), s.size()))
        drop_terminal();
}

void term_readkeys()
{
    if (!term_active() || infd < 0)
        return;
    std::vector<uint16_t> keys;
    // One time serves for reading and for the timeout, so an ESC read in this pass has age 0 below
    // and waits for a later call.
    uint64_t now = mono_ms();
    for (;;) {
        pollfd pf{infd, POLLIN, 0};
        // Timeout 0: the loop takes what is there and never waits.
        int r = poll(&pf, 1, 0);
        if (r <= 0)
            break;
        if (pf.revents & (POLLERR | POLLNVAL)) {
            drop_terminal();
            return;
        }
        uint8_t buf[256];
        ssize_t n = read(infd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            break;
        if (n <= 0) {   // end of file or an error on a readable terminal: it hung up
            drop_terminal();
            return;
        }
        decoder.feed(buf, (size_t)n, now, keys);
    }
    // Runs also when nothing was read, which is how a lone ESC from an earlier call becomes a key.
    decoder.timeout(now, keys);
    for (uint16_t k : keys)
        bios_inject(k);
}
