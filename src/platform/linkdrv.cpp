// The TCP link driver and the null driver (see linkdrv.h).
//
// Each link is one TCP stream. Incoming: the driver sends "Callsign : ",
// reads the call line "<caller> [<owncall> [<digi> ...]]" (ended by CR, LF,
// CR LF or CR NUL, at most 127 bytes and 8 digipeaters, within 60 s), refuses
// a bad one with "invalid call", and offers the link to the own call it names
// until the box accepts it (then CR LF is sent and the link is up) or turns it
// away, or 30 s pass. The LF or NUL after the call line's CR is no link data;
// a call line ended in anything but a bare CR marks a telnet-style caller.
// While the box names no own call, callers get the box's line for that and
// the link ends; so do callers beyond the limit of live links (with
// LINK_FULLTEXT). Every connection waiting at the listener is accepted on
// each pass. Outgoing: a `route` line of linkdrv.qvl (read afresh at each connect)
// names the address; the driver waits for "Callsign : " (10 s) and sends
// "<owncall> <destination> [<digi> ...]" CR LF, or with `login` the own call
// and, at "Password : ", the password.
//
// Data is telnet data in every phase: 0xFF travels doubled, option requests
// are refused (DO gets WONT, WILL gets DONT), SUSP and EOF (a telnet client's
// Ctrl-Z) become one Ctrl-Z, subnegotiations and other commands are dropped;
// no other byte changes. Exception: a caller whose call line ended with a
// bare LF and who has sent no telnet command is a raw client (netcat, a
// script): on its link 0xFF is data both ways, until a telnet command (0xFF
// followed by 0xF0 to 0xFE within one read) arrives. Received data is handed out in
// frames of at most 256 bytes; transmit credit is granted while less than 4096
// bytes wait for the socket; 256 queued bytes leave without a push. A close by
// the peer is reported once the bytes before it were read (or after 2 s); a
// disconnect by the box first sends what is queued (at most 10 s). A link that
// went down is forgotten once its socket is closed, when the box never took it
// or has released it; one the box holds stays findable until released (or 60 s).
//
// Every connect, data push, disconnect and UI frame is also queued for the
// frame monitor as the AX.25 frame it would have been.
//
// The sockets are watched through one epoll set, which the scheduler's idle
// wait watches in turn: a pass reads and writes only the streams the set
// reports ready, so idle links cost nothing, however many there are.
#include "platform/linkdrv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/sysio.h"
#include "platform/timers.h"

namespace {
const char *const CALLPROMPT = "Callsign : ";
const char *const PWPROMPT = "Password : ";
constexpr size_t CALLLINE_MAX = 127;
constexpr size_t TXWINDOW = 4096;      // credit while fewer bytes wait for the socket
constexpr size_t RXHOLD = 65536;       // stop reading while this much waits for the box
// PEERCLOSE_MS: a link whose peer closed is reported down once the box has
// taken every byte received before the close, or after this long when the box
// does not read (a busy box must not lose a message sent just before a close).
constexpr uint64_t CALLLINE_MS = 60000, ACCEPT_MS = 30000, PROMPT_MS = 10000, DRAIN_MS = 10000,
                   PEERCLOSE_MS = 30000, VISIBLE_MS = 60000, LINGER_MS = 2000;
constexpr size_t MAXCONNS = 200;       // live links at most

// The wait for a partner's prompt: tests shorten it, but never below 2 s, so
// that a busy partner still answers in time.
uint64_t prompt_wait() { return std::max<uint64_t>(timer_len(PROMPT_MS), 2000); }
constexpr size_t MONQUEUE = 1000;

const char *const DEFAULT_CONFIG =
    "# linkdrv.qvl: the TCP link driver\n"
    "#   listen <address>:<port>   where incoming links arrive (listen off: no driver)\n"
    "#   route <CALL> <address>:<port> [login <password>]   where a connect to CALL goes\n"
    "#   ui <address>:<port>       every UI frame as one UDP datagram\n"
    "listen 127.0.0.1:6300\n";

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SUSP = 237, XEOF = 236, SE = 240 };
constexpr char CTRL_Z = 0x1a;

// ---- addresses

bool is_calls_sep(char c, bool commas) { return c == ' ' || c == '\t' || (commas && c == ','); }

std::vector<std::string> words(const char *text, bool commas)
{
    std::vector<std::string> w;
    std::string cur;
    for (const char *p = text; *p; p++) {
        if (is_calls_sep(*p, commas)) {
            if (!cur.empty())
                w.push_back(cur);
            cur.clear();
        } else
            cur += *p;
    }
    if (!cur.empty())
        w.push_back(cur);
    return w;
}

// ---- configuration

struct sockaddress {
    sockaddr_storage sa{};
    socklen_t len = 0;
};

bool parse_hostport(const std::string &text, sockaddress &out, bool port0ok)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost")
        host = "127.0.0.1";
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int p = atoi(port.c_str());
    if (p > 65535 || (p == 0 && !port0ok))
        return false;
    addrinfo hints{}, *res = nullptr;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
        return false;
    memcpy(&out.sa, res->ai_addr, res->ai_addrlen);
    out.len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

struct route_t {
    ax25addr call;
    bool anyssid;       // the line named the call without SSID
    sockaddress to;
    bool login = false;
    std::string password;
};

struct config {
    bool listen_off = false;
    bool have_listen = false;
    std::string listen_text;
    sockaddress listen;
    std::vector<route_t> routes;
    bool have_ui = false;
    sockaddress ui;
};

void logf(linklog_t log, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void logf(linklog_t log, int level, const char *fmt, ...)
{
    if (!log)
        return;
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    log(level, text);
}

// Reads linkdrv.qvl. A bad line is reported by its number and keyword only
// (it may hold a password) and skipped.
config read_config(const char *path, linklog_t log)
{
    config cfg;
    FILE *f = fopen(path, "re");
    if (!f)
        return cfg;
    char line[512];
    for (int n = 1; fgets(line, sizeof line, f); n++) {
        if (!strchr(line, '\n') && !feof(f)) {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            logf(log, 2, "%s line %d: too long", path, n);
            continue;
        }
        line[strcspn(line, "\r\n")] = 0;
        std::vector<std::string> w = words(line, false);
        if (w.empty() || w[0][0] == '#')
            continue;
        std::string key = w[0];
        for (char &c : key)
            c = (char)tolower((unsigned char)c);
        bool ok = false;
        if (key == "listen" && w.size() == 2) {
            if (w[1] == "off") {
                cfg.listen_off = ok = true;
            } else if (parse_hostport(w[1], cfg.listen, true)) {
                cfg.have_listen = ok = true;
                cfg.listen_text = w[1];
            }
        } else if (key == "route" && (w.size() == 3 || (w.size() == 5 && (w[3] == "login" || w[3] == "LOGIN")))) {
            route_t r;
            if (ax25_fromtext(w[1].c_str(), r.call) && parse_hostport(w[2], r.to, false)) {
                r.anyssid = w[1].find('-') == std::string::npos;
                if (w.size() == 5) {
                    r.login = true;
                    r.password = w[4];
                }
                cfg.routes.push_back(r);
                ok = true;
            }
        } else if (key == "ui" && w.size() == 2) {
            ok = cfg.have_ui = parse_hostport(w[1], cfg.ui, false);
        }
        if (!ok) {
            std::string shown = w[0].substr(0, 10);   // a trace line shows no control or binary bytes
            for (char &c : shown)
                c = (unsigned char)c < ' ' || (unsigned char)c > '~' ? '.' : c;
            logf(log, 2, "%s line %d: bad %s line skipped", path, n, shown.c_str());
        }
    }
    fclose(f);
    return cfg;
}

void write_default_config(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t r = write(fd, DEFAULT_CONFIG, strlen(DEFAULT_CONFIG));
    (void)r;
    close(fd);
}

int new_socket(int family, int type)
{
    return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// ---- the TCP driver

enum phase_t {
    P_CALLLINE,     // incoming: prompt sent, reading the call line
    P_OFFERED,      // incoming: valid call line, waiting for the box to accept
    P_NEW,          // outgoing: made, not started
    P_CONNECTING,   // outgoing: TCP connect in progress
    P_PROMPT,       // outgoing: waiting for "Callsign : "
    P_PASSWORD,     // outgoing: waiting for "Password : "
    P_UP,
    P_CLOSING,      // the box disconnects: sending what is queued
    P_DOWN,
};

struct conn {
    uint16_t handle = 0;
    int fd = -1;
    phase_t phase = P_DOWN;
    bool outgoing = false;
    bool offered = false;       // handed to the box by function 40
    bool monitored = false;     // the connect went to the monitor (so does its end)
    bool released = false;      // the box let go of it: forgotten once down
    bool telnet = false;        // the call line ended in LF, CR LF or CR NUL
    bool raw = false;           // a raw client: 0xFF is data both ways
    bool sawcmd = false;        // the peer has sent a telnet command
    flexconn info{};
    std::string rx;             // link data not yet handed out
    flexrx cur{};
    bool curheld = false;
    std::string pending;        // queued by the box, not yet a frame
    std::string out;            // bytes for the socket
    std::string scan;           // call line or prompt search
    bool skiplf = false;        // a CR ended the call line: an LF or NUL after it is dropped
    bool held = false;          // a call line waits for the own calls to be known
    bool heldcr = false;
    int tstate = 0;             // telnet decoder
    uint8_t tcmd = 0;
    uint64_t deadline = 0;
    bool eof = false;
    uint64_t eof_at = 0;
    uint64_t down_at = 0;
    uint64_t linger_until = 0;  // after our close: input is read and dropped until then
    uint32_t watched = 0;       // the events the epoll set watches for (0: not in the set)
    bool readable = true;       // the socket may hold input (until a read finds none)
    bool writable = true;       // the socket may take output (until a send is refused)
    bool news = true;
    uint8_t vs = 0, vr = 0;     // N(S) and N(R) for the monitor
    route_t route;
};

struct monitored {
    flexconn f;
    std::string data;
};

class tcpdrv : public linkdrv {
public:
    tcpdrv(const char *path, linklog_t log, int lfd, const config &c) : path_(path), log_(log), lfd_(lfd), cfg_(c)
    {
        efd_ = epoll_create1(EPOLL_CLOEXEC);
        if (efd_ >= 0) {
            io_watch(efd_);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = LISTENER;
            if (lfd_ >= 0)
                epoll_ctl(efd_, EPOLL_CTL_ADD, lfd_, &ev);
        }
        if (cfg_.have_ui)
            ufd_ = new_socket(cfg_.ui.sa.ss_family, SOCK_DGRAM);
        snprintf(version_, sizeof version_, "TCP 1.06 %s", cfg_.listen_text.c_str());
    }
    ~tcpdrv() override { stop(); }

    bool present() const override { return true; }
    int kind() override { return 2; }
    const char *version() override { return version_; }

    int state(uint16_t h) override
    {
        conn *c = find(h);
        if (!c)
            return LS_DOWN;
        service(*c);
        switch (c->phase) {
        case P_UP: return LS_UP;
        case P_CLOSING: return LS_BUSY;
        case P_DOWN: return LS_DOWN;
        default: return LS_SETUP;
        }
    }

    const flexconn *conninfo(uint16_t h) override
    {
        conn *c = find(h);
        return c ? &c->info : nullptr;
    }

    uint16_t findlink(const flexconn &req) override
    {
        for (auto &c : conns_)
            if (ax25_same(c->info.call1, req.call1) && ax25_same(c->info.call2, req.call2) &&
                (c->outgoing || c->offered) && !c->released)
                return c->handle;
        return 0;
    }

    const flexrx *rxframe(uint16_t h) override
    {
        conn *c = find(h);
        if (!c)
            return nullptr;
        if (c->curheld)
            return &c->cur;
        if (c->rx.empty())
            service(*c);
        if (c->rx.empty() || (c->phase != P_UP && c->phase != P_DOWN && c->phase != P_CLOSING))
            return nullptr;
        size_t n = std::min(c->rx.size(), (size_t)FRAMEMAX);
        memcpy(c->cur.data, c->rx.data(), n);
        c->cur.len = (uint16_t)n;
        c->rx.erase(0, n);
        c->curheld = true;
        return &c->cur;
    }

    int txcredit(uint16_t h, int n) override
    {
        conn *c = find(h);
        if (!c)
            return n;   // a link that is gone takes (and drops) everything
        service(*c);
        if (c->phase != P_UP)
            return n;
        return c->out.size() + c->pending.size() < TXWINDOW ? n : 0;
    }

    void txbyte(uint16_t h, uint8_t b) override
    {
        conn *c = find(h);
        if (!c || c->phase != P_UP)
            return;
        c->pending += (char)b;
        if (c->pending.size() >= (size_t)FRAMEMAX) {
            push(*c);
            flush(*c);
        }
    }

    void command(int code, uint16_t h) override
    {
        conn *c = find(h);
        if (!c)
            return;
        switch (code) {
        case LC_CONNECT:
            if (c->phase == P_NEW)
                connect_out(*c);
            break;
        case LC_ACCEPT:
            if (c->phase == P_OFFERED) {
                c->out += "\r\n";
                c->eof_at = mono_ms();   // a close before the accept counts from now
                set_phase(*c, P_UP);
                connect_frames(*c);
                if (!c->rx.empty())
                    data_frame(*c, false, c->rx);
                service(*c);
            }
            break;
        case LC_REJECT:
            if (c->phase == P_OFFERED) {
                close_link(*c);
                c->released = true;
            }
            break;
        case LC_DISC:
            if (c->phase == P_UP) {
                push(*c);
                if (c->monitored)
                    mon(*c, FT_DISC, true, 1, 1, "");
                c->deadline = mono_ms() + DRAIN_MS;
                set_phase(*c, P_CLOSING);
                service(*c);
            } else if (c->phase != P_DOWN && c->phase != P_CLOSING)
                close_link(*c);
            break;
        case LC_RELEASE:
            c->released = true;   // forgotten as soon as it is down
            break;
        case LC_PUSH:
            push(*c);
            service(*c);
            break;
        case LC_CONSUMED:
            c->curheld = false;
            break;
        case LC_RESET:
            break;   // nothing to reset on a stream: every link stays up
        }
    }

    uint16_t newconn(const flexconn &req) override
    {
        auto c = std::make_unique<conn>();
        c->handle = nexthandle();
        c->outgoing = true;
        c->info = req;
        c->info.port = 0;
        c->phase = (req.call1[0] && req.call2[0]) ? P_NEW : P_DOWN;
        c->down_at = mono_ms();
        uint16_t h = c->handle;
        add(std::move(c));
        return h;
    }

    int monitor(int mode) override
    {
        switch (mode) {
        case 0:
            monrun_ = false;
            mq_.clear();
            return 0;
        case 1:
            monrun_ = true;
            mq_.clear();
            return 1;
        case 2: return monrun_;
        case 4:
            if (!mq_.empty())
                mq_.pop_front();
            return 0;
        }
        return 0;
    }

    const flexconn *monframe() override
    {
        if (mq_.empty())
            return nullptr;
        monitored &m = mq_.front();
        m.f.data = (const uint8_t *)m.data.data();
        m.f.len = (uint16_t)m.data.size();
        return &m.f;
    }

    void sendui(const flexconn &req) override
    {
        flexconn f = req;
        f.type = FT_UI;
        f.sent = 1;
        f.port = 0;
        std::string data((const char *)req.data, req.data ? req.len : 0);
        offer(f, data);
        if (ufd_ >= 0) {
            f.len = (uint16_t)data.size();
            f.data = (const uint8_t *)data.data();
            std::string frame = ax25_uiframe(f);
            if (sendto(ufd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr *)&cfg_.ui.sa,
                       cfg_.ui.len) < 0)
                logf(log_, 0, "ui: %s", strerror(errno));
        }
    }

    uint16_t incoming(const char *owncall) override
    {
        ax25addr own;
        if (!ax25_fromtext(owncall, own))
            return 0;
        for (auto &c : conns_)
            if (c->phase == P_OFFERED && !c->offered && ax25_same(c->info.call2, own)) {
                c->offered = true;
                return c->handle;
            }
        return 0;
    }

    void stop() override
    {
        // What is queued still goes out, for a short while; then every stream ends.
        for (auto &c : conns_)
            if (c->phase == P_UP)
                push(*c);
        uint64_t end = mono_ms() + 2000;
        for (;;) {
            std::vector<pollfd> fds;
            for (auto &c : conns_)
                if (c->fd >= 0 && !c->out.empty() && c->phase != P_CONNECTING)
                    fds.push_back({c->fd, POLLOUT, 0});
            uint64_t now = mono_ms();
            if (fds.empty() || now >= end)
                break;
            ::poll(fds.data(), fds.size(), (int)std::min<uint64_t>(end - now, 100));
            for (auto &c : conns_) {
                c->writable = true;
                flush(*c);
            }
        }
        for (auto &c : conns_)
            closefd(*c);
        conns_.clear();
        byhandle_.clear();
        if (lfd_ >= 0) {
            close(lfd_);
            lfd_ = -1;
        }
        if (efd_ >= 0) {
            io_unwatch(efd_);
            close(efd_);
            efd_ = -1;
        }
        if (ufd_ >= 0) {
            close(ufd_);
            ufd_ = -1;
        }
    }

    void poll() override
    {
        if (ready_events())
            accept_new();
        uint64_t now = mono_ms();
        for (auto &c : conns_)
            service(*c);
        // A link that is down and closed is forgotten at once unless the box
        // still holds its handle (it took it and has not released it).
        conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                    [this, now](const std::unique_ptr<conn> &c) {
                                        bool held = (c->offered || c->outgoing) && !c->released;
                                        bool gone = c->phase == P_DOWN && c->fd < 0 &&
                                                    (!held || now >= c->down_at + VISIBLE_MS);
                                        if (gone)
                                            byhandle_.erase(c->handle);
                                        return gone;
                                    }),
                     conns_.end());
    }

    bool news(uint16_t h) override
    {
        conn *c = find(h);
        if (!c)
            return true;
        bool n = c->news;
        c->news = false;
        return n;
    }

    void owncalls(const char *const *calls, int n, const char *nocalls) override
    {
        owncalls_.clear();
        for (int i = 0; i < n; i++) {
            ax25addr a;
            if (calls[i] && ax25_fromtext(calls[i], a))
                owncalls_.push_back(std::string((const char *)a, 7));
        }
        told_ = true;
        nocalls_ = nocalls ? nocalls : "";
        for (auto &c : conns_)
            if (c->held && c->phase == P_CALLLINE) {
                c->held = false;
                std::string rest;
                rest.swap(c->rx);
                callline_done(*c, rest, c->heldcr);
            }
    }

    void refuse(uint16_t h, const char *text) override
    {
        conn *c = find(h);
        if (!c || c->phase != P_OFFERED)
            return;
        turn_away(*c, text);
        c->released = true;
    }

    bool telnetstyle(uint16_t h) override
    {
        conn *c = find(h);
        return c && c->telnet;
    }

    std::string listening() override
    {
        // The address as configured, with the port actually bound.
        std::string host = cfg_.listen_text.substr(0, cfg_.listen_text.rfind(':'));
        return host + ":" + std::to_string(listenport());
    }
    int listenport() override
    {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        if (lfd_ < 0 || getsockname(lfd_, (sockaddr *)&sa, &len) != 0)
            return 0;
        return sa.ss_family == AF_INET6 ? ntohs(((sockaddr_in6 *)&sa)->sin6_port)
                                        : ntohs(((sockaddr_in *)&sa)->sin_port);
    }

private:
    static constexpr uint64_t LISTENER = 0;   // the listener's epoll tag; links carry their handle
    std::string path_;
    linklog_t log_;
    int lfd_ = -1, ufd_ = -1, efd_ = -1;
    uint64_t asked_ = 0;        // when the epoll set was last asked
    config cfg_;
    std::vector<std::unique_ptr<conn>> conns_;
    std::unordered_map<uint16_t, conn *> byhandle_;   // the same links by handle
    std::vector<std::string> owncalls_;
    bool told_ = false;         // the box has named its own calls (maybe none)
    std::string nocalls_;       // what callers get while it names none
    uint16_t lasthandle_ = 0;
    bool monrun_ = false;
    std::deque<monitored> mq_;
    char version_[80];

    conn *find(uint16_t h)
    {
        auto it = byhandle_.find(h);
        return it == byhandle_.end() ? nullptr : it->second;
    }

    void add(std::unique_ptr<conn> c)
    {
        byhandle_[c->handle] = c.get();
        conns_.push_back(std::move(c));
    }

    // Handles count up and skip those still known, so a channel that holds
    // an old handle never finds a new link under it.
    uint16_t nexthandle()
    {
        for (;;) {
            if (++lasthandle_ == 0)
                lasthandle_ = 1;
            if (!find(lasthandle_))
                return lasthandle_;
        }
    }

    void set_phase(conn &c, phase_t p)
    {
        c.phase = p;
        c.news = true;
        if (p == P_DOWN)
            c.down_at = mono_ms();
    }

    // ---- the frame monitor

    void offer(flexconn f, const std::string &data)
    {
        if (!monrun_)
            return;
        uint16_t mask = (uint16_t)(monblk[0] | monblk[1] << 8);
        if (!(mask & 1))
            return;
        if (mq_.size() >= MONQUEUE)
            mq_.pop_front();
        f.data = nullptr;
        f.len = (uint16_t)data.size();
        mq_.push_back({f, data});
    }

    // One frame of link c as AX.25 would have carried it: sent by us or by the remote.
    void mon(conn &c, uint8_t type, bool sent, uint8_t cmd, uint8_t pollbit, const std::string &data)
    {
        flexconn f{};
        const flexconn &i = c.info;
        memcpy(sent ? f.call1 : f.call2, i.call1, 7);
        memcpy(sent ? f.call2 : f.call1, i.call2, 7);
        // The digipeaters are in path order from the station that connected.
        bool forward = sent == c.outgoing;
        f.ndigi = i.ndigi;
        for (int d = 0; d < i.ndigi; d++)
            memcpy(f.digi[d], i.digi[forward ? d : i.ndigi - 1 - d], 7);
        f.passed = sent ? 0 : i.ndigi;
        f.type = type;
        f.sent = sent;
        f.command = cmd;
        f.poll = pollbit;
        if (type == FT_I) {
            f.pid = 0xF0;
            f.ns = sent ? c.vs : c.vr;
            f.nr = sent ? c.vr : c.vs;
        }
        offer(f, data);
    }

    void connect_frames(conn &c)
    {
        c.monitored = true;
        if (!c.outgoing)
            mon(c, FT_SABM, false, 1, 1, "");
        mon(c, FT_UA, !c.outgoing, 0, 1, "");
    }

    void data_frame(conn &c, bool sent, const std::string &data)
    {
        for (size_t at = 0; at < data.size(); at += FRAMEMAX) {
            mon(c, FT_I, sent, 1, 0, data.substr(at, FRAMEMAX));
            if (sent)
                c.vs = (uint8_t)((c.vs + 1) % 8);
            else
                c.vr = (uint8_t)((c.vr + 1) % 8);
        }
    }

    // ---- sending

    void push(conn &c)
    {
        if (c.pending.empty())
            return;
        data_frame(c, true, c.pending);
        for (char ch : c.pending) {
            c.out += ch;
            if ((uint8_t)ch == IAC && !c.raw)
                c.out += ch;
        }
        c.pending.clear();
    }

    void flush(conn &c)
    {
        while (c.fd >= 0 && !c.out.empty() && c.phase != P_CONNECTING && c.writable) {
            ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                bool was_full = c.out.size() >= TXWINDOW;
                c.out.erase(0, (size_t)n);
                if (was_full || c.out.empty())
                    c.news = true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.writable = false;   // until the epoll set reports room
                return;
            }
            if (n < 0 && errno == EINTR)
                return;
            // The peer is gone: nothing more can reach it.
            c.out.clear();
            peer_closed(c);
            return;
        }
    }

    // ---- receiving

    void peer_closed(conn &c)
    {
        if (!c.eof) {
            c.eof = true;
            c.eof_at = mono_ms();
            c.news = true;
        }
    }

    // Telnet decoding; the link data that remains goes to the phase.
    void received(conn &c, const uint8_t *buf, size_t n)
    {
        std::string data;
        for (size_t i = 0; i < n; i++) {
            uint8_t b = buf[i];
            switch (c.tstate) {
            case 0:
                if (b != IAC)
                    data += (char)b;
                else if (!c.raw)
                    c.tstate = 1;
                else if (i + 1 < n && buf[i + 1] >= SE && buf[i + 1] < IAC) {
                    c.raw = false;   // a telnet client after all
                    c.tstate = 1;
                } else
                    data += (char)b;
                break;
            case 1:   // after IAC
                if (b == IAC) {
                    data += (char)b;
                    c.tstate = 0;
                    break;
                }
                c.sawcmd = true;
                if (b >= WILL && b <= DONT) {
                    c.tcmd = b;
                    c.tstate = 2;
                } else {
                    if (b == SUSP || b == XEOF)
                        data += CTRL_Z;
                    c.tstate = b == SB ? 3 : 0;
                }
                break;
            case 2:   // the option of DO, DONT, WILL or WONT
                if (c.tcmd == DO)
                    c.out += std::string{(char)IAC, (char)WONT, (char)b};
                else if (c.tcmd == WILL)
                    c.out += std::string{(char)IAC, (char)DONT, (char)b};
                c.tstate = 0;
                break;
            case 3:   // inside SB ... IAC SE
                if (b == IAC)
                    c.tstate = 4;
                break;
            case 4:
                c.tstate = b == SE ? 0 : 3;
                break;
            }
        }
        if (!data.empty())
            linkdata(c, data);
    }

    void linkdata(conn &c, std::string data)
    {
        if (c.skiplf) {
            // The call line ended with a CR in an earlier read.
            if (data[0] == '\n' || data[0] == 0) {
                data.erase(0, 1);
                c.telnet = true;
            }
            c.skiplf = false;
            if (data.empty())
                return;
        }
        switch (c.phase) {
        case P_CALLLINE:
            if (c.held)
                c.rx += data;
            else
                callline_bytes(c, data);
            break;
        case P_OFFERED:
            c.rx += data;
            break;
        case P_PROMPT:
        case P_PASSWORD:
            c.scan += data;
            prompt_search(c);
            break;
        case P_UP:
            c.rx += data;
            data_frame(c, false, data);
            c.news = true;
            break;
        default:
            break;   // a link going down drops what still comes
        }
    }

    void callline_bytes(conn &c, const std::string &data)
    {
        for (size_t i = 0; i < data.size(); i++) {
            char b = data[i];
            if (b == '\r' || b == '\n') {
                callline_done(c, data.substr(i + 1), b == '\r');
                return;
            }
            c.scan += b;
            if (c.scan.size() > CALLLINE_MAX) {
                refuse(c);
                return;
            }
        }
    }

    void callline_done(conn &c, std::string rest, bool cr)
    {
        if (!told_) {
            // Before the box named its calls: the line waits, what follows with it.
            c.held = true;
            c.heldcr = cr;
            c.rx += rest;
            return;
        }
        if (owncalls_.empty()) {
            turn_away(c, nocalls_.c_str());
            return;
        }
        c.telnet = !cr;
        c.raw = !cr && !c.sawcmd;
        std::string line = c.scan;
        c.scan.clear();
        int r = parse_callline(line.c_str(), c.info);
        if (r < 0) {
            refuse(c);
            return;
        }
        if (r == 0)
            memcpy(c.info.call2, owncalls_[0].data(), 7);
        else if (std::find(owncalls_.begin(), owncalls_.end(), std::string((const char *)c.info.call2, 7)) ==
                 owncalls_.end()) {
            refuse(c);
            return;
        }
        c.skiplf = cr;
        c.deadline = mono_ms() + ACCEPT_MS;
        set_phase(c, P_OFFERED);
        if (!rest.empty())
            linkdata(c, rest);
    }

    void refuse(conn &c)
    {
        logf(log_, 0, "invalid call from %s", peername(c).c_str());
        turn_away(c, "invalid call");
    }

    // One line for the caller, then the end of the link.
    void turn_away(conn &c, const char *text)
    {
        c.out += text;
        c.out += "\r\n";
        close_link(c);
    }

    // The prompts may come anywhere, after a banner and across reads; what
    // stands before them is dropped, what follows the last one is link data.
    void prompt_search(conn &c)
    {
        for (;;) {
            size_t call = c.scan.find(CALLPROMPT), pw = c.scan.find(PWPROMPT);
            if (c.phase == P_PROMPT && call != std::string::npos) {
                c.scan.erase(0, call + strlen(CALLPROMPT));
                std::string own = ax25_text(c.info.call2);
                if (c.route.login) {
                    c.out += own + "\r\n";
                    c.deadline = mono_ms() + prompt_wait();
                    set_phase(c, P_PASSWORD);
                    continue;
                }
                std::string line = own + " " + ax25_text(c.info.call1);
                for (int d = 0; d < c.info.ndigi; d++)
                    line += " " + ax25_text(c.info.digi[d]);
                c.out += line + "\r\n";
                link_up(c);
                return;
            }
            if (c.phase == P_PASSWORD && (call != std::string::npos || pw != std::string::npos)) {
                if (call < pw) {
                    logf(log_, 0, "%s: login refused", ax25_text(c.info.call1).c_str());
                    close_link(c);
                    return;
                }
                c.scan.erase(0, pw + strlen(PWPROMPT));
                c.out += c.route.password + "\r\n";
                link_up(c);
                return;
            }
            // Keep only what may still begin a prompt.
            size_t keep = strlen(CALLPROMPT) - 1;
            if (c.scan.size() > keep)
                c.scan.erase(0, c.scan.size() - keep);
            return;
        }
    }

    void link_up(conn &c)
    {
        set_phase(c, P_UP);
        connect_frames(c);
        std::string rest;
        rest.swap(c.scan);
        if (!rest.empty())
            linkdata(c, rest);
    }

    // ---- connecting out

    const route_t *route_for(const config &cf, const ax25addr call)
    {
        for (const route_t &r : cf.routes)
            if (!r.anyssid && ax25_same(r.call, call))
                return &r;
        ax25addr base;
        memcpy(base, call, 7);
        base[6] = 0;
        for (const route_t &r : cf.routes)
            if (r.anyssid && ax25_same(r.call, base))
                return &r;
        return nullptr;
    }

    void connect_out(conn &c)
    {
        config cf = read_config(path_.c_str(), nullptr);
        const route_t *r = route_for(cf, c.info.call1);
        std::string dest = ax25_text(c.info.call1);
        if (!r) {
            logf(log_, 0, "no route to %s", dest.c_str());
            set_phase(c, P_DOWN);
            return;
        }
        c.route = *r;
        c.fd = new_socket(r->to.sa.ss_family, SOCK_STREAM);
        if (c.fd < 0) {
            set_phase(c, P_DOWN);
            return;
        }
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c.deadline = mono_ms() + prompt_wait();
        mon(c, FT_SABM, true, 1, 1, "");
        if (::connect(c.fd, (const sockaddr *)&r->to.sa, r->to.len) == 0)
            set_phase(c, P_PROMPT);
        else if (errno == EINPROGRESS)
            set_phase(c, P_CONNECTING);
        else {
            logf(log_, 0, "%s: %s", dest.c_str(), strerror(errno));
            closefd(c);
            set_phase(c, P_DOWN);
        }
        watch(c);
    }

    void connect_check(conn &c)
    {
        pollfd p{c.fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0)
            return;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) {
            logf(log_, 0, "%s: %s", ax25_text(c.info.call1).c_str(), strerror(err));
            closefd(c);
            set_phase(c, P_DOWN);
            return;
        }
        set_phase(c, P_PROMPT);
    }

    // ---- accepting

    size_t live() const
    {
        size_t n = 0;
        for (auto &c : conns_)
            n += c->phase != P_DOWN;
        return n;
    }

    // Takes every connection that waits at the listener. A caller beyond the
    // limit of live links, or while the box names no own call, is told so.
    void accept_new()
    {
        if (lfd_ < 0)
            return;
        size_t n = live();
        bool recounted = false;
        for (int i = 0; i < SOMAXCONN; i++) {   // as many as the backlog holds
            int fd = accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<conn>();
            c->handle = nexthandle();
            c->fd = fd;
            c->phase = P_CALLLINE;
            c->deadline = mono_ms() + CALLLINE_MS;
            if (n >= MAXCONNS && !recounted) {
                // Links of a burst may have gone meanwhile: count again, once.
                for (auto &o : conns_)
                    service(*o);
                n = live();
                recounted = true;
            }
            conn &ref = *c;
            add(std::move(c));
            if (n >= MAXCONNS)
                turn_away(ref, LINK_FULLTEXT);
            else if (told_ && owncalls_.empty())
                turn_away(ref, nocalls_.c_str());
            else
                ref.out = CALLPROMPT;
            service(ref);
            n += ref.phase != P_DOWN;
        }
    }

    // ---- closing

    void closefd(conn &c)
    {
        if (c.fd < 0)
            return;
        if (c.watched && efd_ >= 0)
            epoll_ctl(efd_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.watched = 0;
        close(c.fd);
        c.fd = -1;
    }

    // The box ends the link: what is queued has gone (or the time is up).
    // The stream is shut for writing and read empty for a moment, so that the
    // peer sees every byte before the end.
    void close_link(conn &c)
    {
        bool wasup = c.phase == P_UP || c.phase == P_CLOSING;
        flush(c);
        if (c.fd >= 0) {
            shutdown(c.fd, SHUT_WR);
            c.linger_until = mono_ms() + LINGER_MS;
        }
        if (wasup && c.monitored)
            mon(c, FT_UA, false, 0, 1, "");
        set_phase(c, P_DOWN);
    }

    // The events the link waits for: input while it takes more (not after
    // the end of the stream, nor while much waits for the box), room for
    // output that a full socket refused, and the end of a connect.
    void watch(conn &c)
    {
        if (c.fd < 0 || efd_ < 0)
            return;
        uint32_t want = 0;
        if (!c.eof && c.rx.size() < RXHOLD && c.phase != P_NEW)
            want |= EPOLLIN;
        if (c.phase == P_CONNECTING || (!c.out.empty() && !c.writable))
            want |= EPOLLOUT;
        if (want == c.watched)
            return;
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = c.handle;
        // Out of the set when it waits for nothing: a hung-up socket would
        // be reported again and again.
        int op = !want ? EPOLL_CTL_DEL : c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(efd_, op, c.fd, &ev) == 0 || !want)
            c.watched = want;
    }

    // Takes what the epoll set reports: the links whose sockets are ready
    // are marked so. True when callers wait at the listener.
    bool ready_events()
    {
        asked_ = mono_ms();
        if (efd_ < 0) {
            for (auto &c : conns_)
                c->readable = c->writable = true;
            return true;
        }
        epoll_event ev[MAXCONNS + 1];
        int n = epoll_wait(efd_, ev, MAXCONNS + 1, 0);
        bool callers = false;
        for (int i = 0; i < n; i++) {
            if (ev[i].data.u64 == LISTENER) {
                callers = true;
                continue;
            }
            conn *c = find((uint16_t)ev[i].data.u64);
            if (!c)
                continue;
            if (ev[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                c->readable = true;
            if (ev[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                c->writable = true;
        }
        return callers;
    }

    void readsock(conn &c)
    {
        uint8_t buf[4096];
        while (c.fd >= 0 && !c.eof && c.rx.size() < RXHOLD && c.readable) {
            ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                if (c.phase == P_DOWN)
                    continue;   // lingering: dropped
                received(c, buf, (size_t)n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.readable = false;   // until the epoll set reports input
                return;
            }
            if (n < 0 && errno == EINTR)
                return;
            peer_closed(c);
        }
    }

    // Moves one link on: reads, writes, phase timeouts.
    void service(conn &c)
    {
        uint64_t now = mono_ms();
        // A task that polls its link without giving the scheduler a pass
        // still sees it move.
        if (now >= asked_ + TICK_MS)
            ready_events();
        if (c.phase == P_CONNECTING && c.fd >= 0)
            connect_check(c);
        if (c.fd >= 0 && c.phase != P_CONNECTING && c.phase != P_NEW)
            readsock(c);
        flush(c);
        switch (c.phase) {
        case P_CALLLINE:
            if ((c.eof && !c.held) || now >= c.deadline)
                close_link(c);
            break;
        case P_OFFERED:
            // A caller that closed right after its lines still gets them read.
            if (now >= c.deadline)
                close_link(c);
            break;
        case P_CONNECTING:
        case P_PROMPT:
        case P_PASSWORD:
            if (c.eof || now >= c.deadline) {
                logf(log_, 0, "%s: no prompt", ax25_text(c.info.call1).c_str());
                closefd(c);
                set_phase(c, P_DOWN);
            }
            break;
        case P_UP:
            // `now` was taken before this pass read the socket, so eof_at may
            // be later than it: compared by adding, never by subtracting.
            if (c.eof && ((c.rx.empty() && !c.curheld) || now >= c.eof_at + PEERCLOSE_MS)) {
                if (c.monitored) {
                    mon(c, FT_DISC, false, 1, 1, "");
                    mon(c, FT_UA, true, 0, 1, "");
                }
                closefd(c);
                set_phase(c, P_DOWN);
            }
            break;
        case P_CLOSING:
            if (c.out.empty() || c.eof || now >= c.deadline)
                close_link(c);
            break;
        case P_DOWN:
            if (c.fd >= 0 && (c.eof || now >= c.linger_until))
                closefd(c);
            break;
        case P_NEW:
            break;
        }
        watch(c);
    }

    std::string peername(conn &c)
    {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        char host[INET6_ADDRSTRLEN] = "?";
        if (c.fd >= 0 && getpeername(c.fd, (sockaddr *)&sa, &len) == 0) {
            if (sa.ss_family == AF_INET)
                inet_ntop(AF_INET, &((sockaddr_in *)&sa)->sin_addr, host, sizeof host);
            else if (sa.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &((sockaddr_in6 *)&sa)->sin6_addr, host, sizeof host);
        }
        return host;
    }
};
} // namespace

const char *const LINK_FULLTEXT = "*** Mailbox full, please try again later.";

// ---- addresses

bool ax25_fromtext(const char *text, ax25addr out)
{
    memset(out, ' ', 6);
    out[6] = 0;
    int n = 0;
    const char *p = text;
    for (; *p && *p != '-'; p++, n++) {
        char c = (char)toupper((unsigned char)*p);
        if (n >= 6 || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
        out[n] = (uint8_t)c;
    }
    if (n == 0)
        return false;
    if (*p == '-') {
        p++;
        size_t len = strlen(p);
        if (len < 1 || len > 2 || strspn(p, "0123456789") != len)
            return false;
        int ssid = atoi(p);
        if (ssid > 15)
            return false;
        out[6] = (uint8_t)ssid;
    }
    return true;
}

std::string ax25_text(const ax25addr a)
{
    std::string s;
    for (int i = 0; i < 6; i++)
        if (a[i] != ' ' && a[i])
            s += (char)a[i];
    if (a[6] & 15)
        s += "-" + std::to_string(a[6] & 15);
    return s;
}

bool ax25_same(const ax25addr a, const ax25addr b) { return !memcmp(a, b, 6) && (a[6] & 15) == (b[6] & 15); }

int parse_callline(const char *line, flexconn &c)
{
    std::vector<std::string> w = words(line, false);
    if (w.empty() || w.size() > 2 + MAXDIGI)
        return -1;
    memset(c.call1, 0, 7);
    memset(c.call2, 0, 7);
    c.ndigi = 0;
    if (!ax25_fromtext(w[0].c_str(), c.call1))
        return -1;
    if (w.size() == 1)
        return 0;
    if (!ax25_fromtext(w[1].c_str(), c.call2))
        return -1;
    for (size_t i = 2; i < w.size(); i++)
        if (!ax25_fromtext(w[i].c_str(), c.digi[c.ndigi++]))
            return -1;
    return 1;
}

int linkdrv::makereq(flexconn &req, const char *from, const char *to)
{
    int bad = ax25_fromtext(from, req.call2) ? 0 : -1;
    std::vector<std::string> w = words(to, true);
    int n = 0;
    req.ndigi = 0;
    memset(req.call1, 0, 7);
    for (const std::string &word : w) {
        std::string up = word;
        for (char &ch : up)
            ch = (char)toupper((unsigned char)ch);
        if (up == "V" || up == "VIA")
            continue;
        if (n == 0) {
            if (!ax25_fromtext(up.c_str(), req.call1))
                bad = -1;
        } else if (n > MAXDIGI || !ax25_fromtext(up.c_str(), req.digi[n - 1]))
            bad = -1;
        else
            req.ndigi = (uint8_t)n;
        n++;
    }
    if (n == 0)
        bad = -1;
    if (bad) {
        memset(req.call1, 0, 7);   // a request that cannot be connected
        req.ndigi = 0;
    }
    return bad;
}

std::string ax25_uiframe(const flexconn &req)
{
    std::string f;
    auto addr = [&f](const ax25addr a, bool cbit, bool last) {
        for (int i = 0; i < 6; i++)
            f += (char)((a[i] ? a[i] : ' ') << 1);
        f += (char)(0x60 | (a[6] & 15) << 1 | (cbit ? 0x80 : 0) | (last ? 1 : 0));
    };
    addr(req.call1, req.command, false);
    addr(req.call2, !req.command, req.ndigi == 0);
    for (int d = 0; d < req.ndigi; d++)
        addr(req.digi[d], false, d == req.ndigi - 1);
    f += (char)0x03;
    f += (char)req.pid;
    if (req.data)
        f.append((const char *)req.data, req.len);
    return f;
}

namespace {
// The null driver of a box without links, knowing why it has none.
class nolinkdrv : public linkdrv {
public:
    explicit nolinkdrv(std::string why) : why_(std::move(why)) {}
    std::string nolinks() override { return why_; }

private:
    std::string why_;
};
} // namespace

linkdrv *linkdrv_open(const char *path, linklog_t log)
{
    write_default_config(path);
    config cf = read_config(path, log);
    if (cf.listen_off)
        return new nolinkdrv(std::string("listen off in ") + path);
    if (!cf.have_listen) {
        logf(log, 2, "%s: no listen line", path);
        return new nolinkdrv(std::string(path) + " has no usable listen line");
    }
    int fd = new_socket(cf.listen.sa.ss_family, SOCK_STREAM);
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, (const sockaddr *)&cf.listen.sa, cf.listen.len) != 0 || listen(fd, SOMAXCONN) != 0) {
        std::string why = "listen " + cf.listen_text + ": " + strerror(errno);
        logf(log, 2, "%s", why.c_str());
        if (fd >= 0)
            close(fd);
        return new nolinkdrv(why);
    }
    return new tcpdrv(path, log, fd, cf);
}
