// The terminal in place of the PC's screen and keyboard: raw mode and the
// alternate screen while the program draws, exact restore of the terminal
// settings, one write per flush, and the key decoder that turns the bytes a
// terminal sends into BIOS key words (scan code high, character low).
//
// Only used when standard output is a terminal; without one nothing here
// touches a descriptor. A terminal that goes away (hang-up, I/O error) is
// dropped for good: from then on the program runs headless.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Key decoder. Bytes come in as the terminal sends them; escape sequences are
// decoded whole or dropped whole, UTF-8 becomes the CP437 byte (scan code 0),
// and an ESC with nothing behind it for 50 ms is the Esc key.
class keydecoder {
public:
    static constexpr unsigned ESC_WAIT_MS = 50;
    void feed(const uint8_t *p, size_t n, uint64_t now_ms, std::vector<uint16_t> &keys);
    // Ends a sequence that got no further within ESC_WAIT_MS.
    void timeout(uint64_t now_ms, std::vector<uint16_t> &keys);
    bool pending() const { return seqlen > 0 || utf8left > 0; }

private:
    void byte(uint8_t b, std::vector<uint16_t> &keys);
    void plain(uint8_t b, std::vector<uint16_t> &keys);
    void sequence_end(std::vector<uint16_t> &keys);
    uint8_t seq[32];
    int seqlen = 0;          // bytes of the escape sequence so far (seq[0] is ESC)
    bool discarding = false; // an over-long sequence: drop up to its final byte
    bool linuxfkey = false;  // after "ESC [ [": one letter A..E follows
    uint64_t esctime = 0;
    uint32_t utf8cp = 0;
    int utf8left = 0;
};

// The BIOS key word of a plain ASCII character (US key positions), and of
// Alt with a letter or digit (0 when there is none).
uint16_t ascii_key(uint8_t c);
uint16_t alt_key(uint8_t c);

// The terminal on standard output. term_open is false (and touches nothing)
// when standard output is not a terminal.
bool term_open();
bool term_active();                  // open and not gone away
void term_enter();                   // raw mode and the program's screen
void term_leave();                   // settings and screen as they were
bool term_entered();
void term_size(int &rows, int &cols);   // 0, 0 when unknown
bool term_resized();                 // a size change since the last call
void term_write(const std::string &s);  // one write; an error drops the terminal
// Reads what the terminal sent and turns it into keys for the BIOS buffer.
void term_readkeys();
int term_infd();                     // descriptor to watch for keys, -1 none
// For exits that skip the exit handlers (watchdog, stack fault): restores the
// terminal with async-signal-safe calls only.
void term_emergency_restore();
