// The link driver: what the resident AX.25 driver gave the DOS program. The
// link code (link/l2chan.cpp) talks to one `linkdrv` object through exactly the
// driver functions it relies on (their numbers are noted at each method); the
// object is polled from the scheduler and never runs a thread.
//
// Drivers: the null driver (no driver at all, `listen off`) and the TCP driver,
// which carries each link over one TCP stream in the convention mailboxes use
// for TCP access ("Callsign : " prompt, call line, telnet data). Its
// configuration is linkdrv.qvl in the home directory, written with defaults
// (mode 0600, it may hold passwords) when missing:
//   listen <address>:<port> | listen off   where incoming links arrive
//   route <CALL> <address>:<port> [login <password>]   where a connect goes
//   ui <address>:<port>                    every UI frame as one UDP datagram
// Addresses are numeric (IPv4, [IPv6]) or "localhost".
#pragma once
#include <cstdint>
#include <string>

constexpr int FRAMEMAX = 256;     // largest frame payload
constexpr int MAXDIGI = 8;

// An address field: six characters, blank-padded, and a byte whose low 4 bits
// are the SSID.
typedef uint8_t ax25addr[7];

// A connection's description, a connect or UI request, or a monitored frame.
struct flexconn {
    ax25addr call1;           // connection: the remote station; frame: the destination
    ax25addr call2;           // connection: the own call; frame: the source
    uint8_t ndigi;            // number of digipeaters (0..8)
    uint8_t passed;           // monitored frame: digipeaters already passed
    uint8_t port;
    uint8_t request;          // 1 in connect and UI requests
    uint8_t pid;
    uint8_t type;             // FT_*
    uint8_t command;          // 1 command, 0 response
    uint8_t poll;             // poll/final bit
    uint8_t nr, ns;
    uint8_t dama;
    uint8_t sent;             // 1 sent by this station ('T'), 0 received ('R')
    uint16_t len;             // data length
    const uint8_t *data;
    ax25addr digi[MAXDIGI];   // in path order from the station that connected
};

// Frame types.
constexpr uint8_t FT_I = 1, FT_RR = 2, FT_RNR = 3, FT_REJ = 4, FT_SABM = 5, FT_DISC = 6, FT_DM = 7, FT_UA = 8,
                  FT_FRMR = 9, FT_UI = 10;

// A received data frame (function 8).
struct flexrx {
    uint16_t len;
    uint8_t unused;
    uint8_t data[FRAMEMAX];
};

// Commands on a connection (function 13).
constexpr int LC_CONNECT = 1, LC_ACCEPT = 2, LC_REJECT = 3, LC_DISC = 4, LC_RELEASE = 6, LC_PUSH = 7,
              LC_CONSUMED = 15, LC_RESET = 18;

// Link states (function 3, low 3 bits): 0-1 down, 2-4 being set up or busy, 5-7 connected.
constexpr int LS_DOWN = 0, LS_SETUP = 2, LS_BUSY = 4, LS_UP = 5;

// The monitor block: the filter (13 bytes: u16 port mask, 0, mode, 9 zeros)
// and the owner word (0xFFFF this program, 0 free).
constexpr int MONFILTER = 13;

// Reports of a driver: level (0..2 as the trace levels) and a text that never
// holds a password.
typedef void (*linklog_t)(int level, const char *text);

class linkdrv {
public:
    virtual ~linkdrv() = default;
    virtual bool present() const { return false; }
    virtual int kind() { return 0; }                                   // entry 7
    virtual int state(uint16_t) { return LS_DOWN; }                    // 3
    virtual const flexconn *conninfo(uint16_t) { return nullptr; }     // 5
    virtual uint16_t findlink(const flexconn &) { return 0; }          // 6
    virtual const flexrx *rxframe(uint16_t) { return nullptr; }        // 8
    virtual int txcredit(uint16_t, int) { return 0; }                  // 9
    virtual void txbyte(uint16_t, uint8_t) {}                          // 10
    virtual void command(int, uint16_t) {}                             // 13
    virtual uint16_t newconn(const flexconn &) { return 0; }           // 14
    // Function 15: mode 0 off, 1 start with the filter of the monitor block,
    // 2 status, 4 hand the current frame back; monframe is mode 3.
    virtual int monitor(int) { return 0; }
    virtual const flexconn *monframe() { return nullptr; }
    uint8_t *monblock() { return monblk; }
    virtual void sendui(const flexconn &) {}                           // 16
    virtual const char *version() { return ""; }                       // 35
    // Function 38: the request's addresses from an own call and a destination
    // text (destination call, then digipeaters; split at blanks and commas,
    // "V" and "VIA" skipped). 0 done, -1 a call is not valid.
    int makereq(flexconn &req, const char *from, const char *to);
    virtual uint16_t incoming(const char *) { return 0; }              // 40
    virtual void stop() {}                                             // 41

    // Beyond the driver functions.
    virtual void poll() {}                         // a scheduler pass: accept, read, write, time out
    virtual bool news(uint16_t) { return false; }  // something happened on the link since last asked
    // The own calls incoming links may ask for. While the box names none, every
    // caller gets the line `nocalls` and the link ends.
    virtual void owncalls(const char *const *, int, const char * /*nocalls*/) {}
    // An offered link turned away: the caller gets one line, then the link ends.
    virtual void refuse(uint16_t, const char *) {}
    // The caller's call line ended in LF, CR LF or CR NUL (a telnet client or a
    // terminal user), not in a bare CR (a packet terminal or a mailbox).
    virtual bool telnetstyle(uint16_t) { return false; }
    virtual int listenport() { return 0; }         // the bound port (tests listen on port 0)
    virtual std::string listening() { return ""; } // where links arrive ("host:port"), "" nowhere
    // Why no links arrive ("" when they do): for the operator at the start.
    virtual std::string nolinks() { return "no link driver"; }

protected:
    uint8_t monblk[MONFILTER + 2] = {};
};

// The line a caller gets when every link the box may hold is taken.
extern const char *const LINK_FULLTEXT;

// Opens the driver that linkdrv.qvl (at `path`) asks for: the TCP driver, or
// the null driver with `listen off` or when the listen address cannot be bound
// (its `nolinks` then names the cause).
linkdrv *linkdrv_open(const char *path, linklog_t log);

// Address texts: a call of 1 to 6 letters and digits with an optional SSID
// -0..15 ("-0" is no SSID), upper-cased. True when valid.
bool ax25_fromtext(const char *text, ax25addr out);
std::string ax25_text(const ax25addr a);
bool ax25_same(const ax25addr a, const ax25addr b);

// The call line of an incoming link: "<caller> [<owncall> [<digi> ...]]",
// words split at blanks. Fills call1 (caller), call2 (own call, when given)
// and the digipeaters. -1 invalid, 0 valid without an own call, 1 with one.
int parse_callline(const char *line, flexconn &c);

// A UI frame as AX.25 carries it, without flags and FCS: addresses, control
// 03, PID, data.
std::string ax25_uiframe(const flexconn &req);
