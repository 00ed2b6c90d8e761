// The link layer: the channel table over the link driver, connects, the login
// daemon, and the frame monitor.
#pragma once
#include <cstdint>

#include "platform/linkdrv.h"

constexpr int L2CHANS = 73;       // channels 1 to 70 are used; 0 means no link
constexpr int L2LAST = 70;

// One link channel, tied to one driver connection.
struct l2chan {
    uint16_t credit;              // bytes that may still be queued before asking for more
    uint16_t handle;              // the driver's connection handle; 0 none
    uint8_t state;                // CH_*
    uint8_t unsent;               // bytes were queued since the last push
    uint16_t rdidx;               // read position in the current frame
    const flexrx *frame;          // current received frame; null none
};
// Channel states.
constexpr uint8_t CH_FREE = 0, CH_CONNECTING = 2, CH_OUT = 3, CH_BOUND = 4, CH_DISC = 5;

extern l2chan l2tab[L2CHANS];
extern int16_t l2_present;
extern int16_t l2_count;
extern uint8_t flex_kind;
linkdrv *l2_driver();             // the driver in use (the null driver when absent)

int init_tnc();                   // finds the driver; the channel count (71) or 0
void tnc_exit();                  // stops the driver (exit handler)
// A scheduler pass: the driver moves its links on, and a task waiting for
// its link wakes as soon as something happened there.
void l2_poll();
// Tests: the driver to use instead of the one linkdrv.qvl asks for (taken
// over; null: none given). init_tnc then uses it.
void l2_usedriver(linkdrv *d);
// A channel taken for a link (credit, unsent flag, frame and look-ahead
// cleared), and a channel given free.
void l2_takechan(int ch, uint8_t state);
void l2_freechan(int ch);

int l2_rxbyte();
// Watching a channel's reader: after l2_rxwatch, l2_rxdry is true once the
// reader has asked for input and found none, so it has taken in (and acted
// on) every byte its link delivered.
void l2_rxwatch(int ch);
bool l2_rxdry(int ch);
int l2_kbhit();                   // 0 nothing, 13 a line end (CR or LF) waits, 1 another byte waits
int l2_peek();                    // the byte waiting, not taken (a line end's rest dropped); -1 nothing waits
int l2_getc();                    // one byte of text; waits until one arrives
int l2_getb();                    // one byte of a binary transfer; waits until one arrives
int l2_getline(char *buf, int n, int flag);   // one line; buf holds |n| + 1 bytes
// Waits until input arrives on the task's link, at most ms; unsent output is
// pushed first. Non-zero when the task could not wait.
int l2_waitinput(uint16_t ms);
int l2_crlf();                    // 1 when text output to the task's link ends lines with CR LF
void l2_flushrx();
int l2_txroom();                  // transmit credit
void l2_putc(int c);              // queues one byte
void l2_send();                   // pushes the queued bytes now
void l2_close(int channel);
// Disconnects the task's link; with wait, until it is down: the channel is then
// free and no longer the task's.
int l2_disc(int wait);
int makeconn(const char *owncall, const char *dest);   // 1 connected, 0 not
// Takes the next link waiting for the own call onto the channel; out (80
// bytes) its start text, "" when none was taken. A caller whose call is no
// call sign is turned away with "invalid call" and not taken.
void l2_accept(const char *owncall, int channel, char *out);
// Turns the next link waiting for the own call away with one line of text;
// 1 when there was one.
int l2_refuse(const char *owncall, const char *text);
// A link taken onto a channel that cannot be served: the caller gets one line
// of text, the link ends and the channel is free again.
void l2_chanrefuse(int ch, const char *text);
void l2_settask();
void l2_peercall(char *out);      // out holds 10 bytes
void l2_sendui(const char *addr, const char *data);
void l2_resetall();
int l2_isup();                    // 1 while the task's link is connected (never waits)
std::string l2_listening();       // where incoming links arrive ("host:port"), "" nowhere
std::string l2_nolinks();         // why none arrive, when l2_listening() is ""
bool l2_opened();                 // the driver was opened (by the link daemon at start)
// An address field as text: control characters as '^' and the character
// plus 64, blanks and commas dropped, "-n" for SSID n. out holds 16 bytes.
void flex_addrtext(const uint8_t *addr, char *out);

void logind(char *name);

// The frame monitor: the task "Monitor", the filter the sysop sets (u16 port
// mask, 0, mode 3 on / 0 off, nine zeros), one frame printed into the
// current output, the sysop's TNC command and the driver line of VERSION.
extern uint8_t montrace[MONFILTER];
void l2sim(char *name);
void monitor_print(const flexconn &f);
void tnc_trace(char *arg);
void tnc_info();
// The task that connects to a FlexNet node with the second own call, sends it
// cfgflex.qvl and keeps its answers in cfgflex.out.
void cfgflex(char *dest);

// Of the session code, called from here.
void boxusertask(char *starttext);
void mblogout(int mode);
void beep(int kind);
