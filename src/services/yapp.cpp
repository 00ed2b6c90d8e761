// YAPP transfer (see yapp.h for the packets): the receiving and the sending
// state machine over the task's byte input and output.
//
// Both read every packet as two bytes with get_byte and then the rest that
// its kind carries. The received file is opened under its semaphore for long
// appending or writing ("lab", "lwb") and the sent one for long reading
// ("lrb"); with the delete mark a sent file goes when it is closed (a
// utility's output). Protocol errors end with a cancel to the peer (CN) or an
// abort text to the user; nothing is traced.
#include "services/yapp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/fileutil.h"
#include "kernel/sema.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/clock.h"

namespace {
constexpr int BLOCK = 256;             // bytes of a data block at most
constexpr int SIZETEXT = 12;           // characters of the header's size field taken
constexpr int TIMETEXT = 8;            // characters of its time field
constexpr int CAWAIT_MS = 30000;       // silence after which a CA is no longer waited for
constexpr int CAPOLL_MS = 100;

// Reads n bytes; false when the input ended first.
bool yread(uint8_t *buf, int n)
{
    for (int i = 0; i < n; i++) {
        int c = get_binbyte();
        if (c < 0)
            return false;
        buf[i] = (uint8_t)c;
    }
    return true;
}

// A packet's length byte as a count of the bytes behind it (DT: 0 is 256).
int blocklen(uint8_t len) { return len ? len : BLOCK; }

// The text of an NR or CN behind its length byte (at most 255 bytes, no NUL
// inside it counts); false when the input ended.
bool yreason(uint8_t len, char *text)
{
    uint8_t buf[BLOCK];
    if (!yread(buf, len))
        return false;
    memcpy(text, buf, len);
    text[len] = 0;
    return true;
}

void yput(const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        put_raw(bytes[i]);
}

void ypacket(uint8_t b1, uint8_t b2)
{
    put_raw(b1);
    put_raw(b2);
    put_flush();
}

// A packet with a text: kind, length, the text (at most 255 bytes).
void ytext(uint8_t kind, const char *text, size_t n)
{
    if (n > 255)
        n = 255;
    put_raw(kind);
    put_raw((int)n);
    yput((const uint8_t *)text, (int)n);
    put_flush();
}

// The field at *at of a header body: the bytes up to a NUL or the end, at
// most max of them kept; *at moves behind the NUL. False when no byte is left.
bool hdfield(const uint8_t *body, int len, int *at, char *out, int max)
{
    if (*at >= len)
        return false;
    int n = 0;
    while (*at < len && body[*at]) {
        if (n < max)
            out[n++] = (char)body[*at];
        (*at)++;
    }
    out[n] = 0;
    (*at)++;
    return true;
}

// The "file exists" size of a reception: the file's length less the start offset.
bool present_size(const fio_state *s, uint32_t *size)
{
    struct stat fst;
    if (stat(s->path, &fst) != 0 || !S_ISREG(fst.st_mode))
        return false;
    uint64_t length = (uint64_t)fst.st_size;
    uint64_t rest = length > s->offset ? length - s->offset : 0;
    *size = rest > UINT32_MAX ? UINT32_MAX : (uint32_t)rest;
    return true;
}

void close_stream(fio_state *s)
{
    if (s->stream)
        s_fclose(s->stream);
    s->stream = nullptr;
}

// The peer's CN (its length byte given): answered by CA, its reason shown
// to the user as the end of the reception or transmission.
void peer_cancel(uint8_t len, const char *what)
{
    char reason[BLOCK];
    bool whole = yreason(len, reason);
    yapp_sendca();
    putf("\n*** YAPP %s aborted: %s\n", what, whole ? reason : "");
}

// Ends a transfer that cannot go on: CN with the reason, then the peer's CA.
void cancel(const char *reason)
{
    yapp_sendcn(reason);
    yapp_waitca();
}
} // namespace

// --- packets ----------------------------------------------------------------------------
void yapp_sendrr() { ypacket(0x06, 0x01); }
void yapp_sendrf() { ypacket(0x06, 0x02); }
void yapp_sendrt() { ypacket(0x06, 0x06); }
void yapp_sendaf() { ypacket(0x06, 0x03); }
void yapp_sendat() { ypacket(0x06, 0x04); }
void yapp_sendca() { ypacket(0x06, 0x05); }
void yapp_sendsi() { ypacket(0x05, 0x01); }
void yapp_sendet() { ypacket(0x04, 0x01); }
void yapp_sendef() { ypacket(0x03, 0x01); }

void yapp_sendhd(const char *name, uint32_t size, uint32_t dostime)
{
    char sizetext[12], timetext[12];
    snprintf(sizetext, sizeof sizetext, "%lu", (unsigned long)size);
    snprintf(timetext, sizeof timetext, "%08lX", (unsigned long)dostime);
    size_t n = strnlen(name, FIO_SHORTMAX);
    put_raw(0x01);
    put_raw((int)(n + strlen(sizetext) + 11));
    yput((const uint8_t *)name, (int)n);
    put_raw(0);
    yput((const uint8_t *)sizetext, (int)strlen(sizetext));
    put_raw(0);
    yput((const uint8_t *)timetext, 8);
    put_raw(0);
    put_flush();
}

void yapp_sendresume(uint32_t size, int csum)
{
    char body[24];
    int n = snprintf(body, sizeof body, "R%c%lu%c", 0, (unsigned long)size, 0);
    if (csum)
        n += snprintf(body + n, sizeof body - (size_t)n, "C%c", 0);
    ytext(0x15, body, (size_t)n);
}

void yapp_sendnr(const char *text) { ytext(0x15, text, strlen(text)); }
void yapp_sendcn(const char *text) { ytext(0x18, text, strlen(text)); }

void yapp_dthead(int len)
{
    put_raw(0x02);
    put_raw(len & 0xFF);
}

uint16_t yapp_classify(int b1, int b2)
{
    switch (b1) {
    case 0x01: return YK_HD;
    case 0x02: return YK_DT;
    case 0x15: return YK_NR;
    case 0x18: return YK_CN;
    case 0x03: return b2 == 0x01 ? YK_EF : YK_OTHER;
    case 0x04: return b2 == 0x01 ? YK_ET : YK_OTHER;
    case 0x05: return b2 == 0x01 ? YK_SI : YK_OTHER;
    case 0x06:
        switch (b2) {
        case 0x01: return YK_RR;
        case 0x02: return YK_RF;
        case 0x03: return YK_AF;
        case 0x04: return YK_AT;
        case 0x05: return YK_CA;
        case 0x06: return YK_RT;
        }
    }
    return YK_OTHER;
}

int yapp_waitca()
{
    // Pairs of bytes, but a CA may straddle two of them: any 06 05 in a row.
    // A peer that stays silent for CAWAIT_MS is given up.
    int prev = -1, silent = 0;
    for (;;) {
        if (!input_waiting()) {
            if (input_gone() || silent >= CAWAIT_MS)
                return 0;
            wdelay(CAPOLL_MS);
            silent += CAPOLL_MS;
            continue;
        }
        silent = 0;
        int c = get_binbyte();
        if (c < 0)
            return 0;
        if (prev == 0x06 && c == 0x05)
            return 1;
        prev = c;
    }
}

void yapp_unexpected(int b1, int b2, const char *state)
{
    char text[80];
    int n = snprintf(text, sizeof text, "\nUnexpected YAPP-sequence 0x%02x 0x%02x in ystate %s.\n", b1 & 0xFF,
                     b2 & 0xFF, state);
    ytext(0x18, text, (size_t)n);
    // The peer's CA (and what it sent before) must not become command lines.
    yapp_waitca();
}

// --- objects ----------------------------------------------------------------------------
fio *fio_yapp_ctor(void *place) { return fio_make<fio_yapp>(place); }
void fio_yapp_dtor(fio *obj, int free) { fio_dtor(obj, free); }

// --- receiving --------------------------------------------------------------------------
int fio_yapp::yapp_receive()
{
    fio_state *s = st;
    uint64_t started = mono_ms();
    uint32_t moved = 0, hdtime = 0;
    bool timed = false, got_file = false;
    csum = 0;
    lastpkt = YK_OTHER;
    if (s->exists)
        putf("File exists, data will be appended without check.\n");
    putf("Now waiting for YAPP-file %s\n", s->path);
    put_flush();
    // A telnet client's LF or NUL behind the command's CR is no packet byte.
    drop_lineend_rest();
    ystate = YS_R;
    int done = 0;
    bool going = true;
    while (going) {
        uint8_t p[2];
        if (!yread(p, 2))
            break;
        lastpkt = yapp_classify(p[0], p[1]);
        if (lastpkt == YK_CN) {
            // The peer gives up, in whatever state: its reason to the user.
            close_stream(s);
            peer_cancel(p[1], "reception");
            break;
        }
        char reason[BLOCK];
        switch (ystate) {
        case YS_R:
            if (lastpkt == YK_SI) {
                yapp_sendrr();
                ystate = YS_RH;
            } else if (lastpkt == YK_NR) {
                yreason(p[1], reason);
                putf("\n*** YAPP reception aborted (NR received)\n");
                going = false;
            } else {
                yapp_unexpected(p[0], p[1], "R");
                going = false;
            }
            break;

        case YS_RH:
            if (lastpkt == YK_SI)
                break;
            if (lastpkt == YK_ET) {
                yapp_sendat();
                putf("\nYAPP-RX OK (%lu bit/s)\n", fio_rate(moved, started));
                done = 1;
                going = false;
                break;
            }
            if (lastpkt != YK_HD) {
                yapp_unexpected(p[0], p[1], "RH");
                going = false;
                break;
            }
            {
                uint8_t body[BLOCK];
                if (!yread(body, p[1])) {
                    going = false;
                    break;
                }
                // The file is stored under the caller's path: one per reception,
                // so that a second one can never be appended to the first.
                if (got_file) {
                    yapp_sendnr("only one file");
                    break;
                }
                char name[BLOCK], size[SIZETEXT + 1], dtime[TIMETEXT + 1];
                int at = 0;
                hdfield(body, p[1], &at, name, BLOCK - 1);
                hdfield(body, p[1], &at, size, SIZETEXT);
                // A time field after the size: the sender knows the checksums.
                if (hdfield(body, p[1], &at, dtime, TIMETEXT) && dtime[0]) {
                    csum = 1;
                    char *end;
                    unsigned long t = strtoul(dtime, &end, 16);
                    timed = end != dtime && !*end;
                    hdtime = (uint32_t)t;
                }
                uint32_t present = 0;
                bool there = present_size(s, &present);
                s->stream = s_fopen(s->path, there ? "lab" : "lwb");
                if (!s->stream) {
                    cancel("Cannot open file");
                    going = false;
                    break;
                }
                if (there)
                    yapp_sendresume(present, csum);
                else if (csum)
                    yapp_sendrt();
                else
                    yapp_sendrf();
                ystate = YS_RD;
            }
            break;

        case YS_RD:
            if (lastpkt == YK_DT) {
                uint8_t block[BLOCK];
                int n = blocklen(p[1]);
                if (!yread(block, n)) {
                    going = false;
                    break;
                }
                uint8_t sum = 0;
                for (int i = 0; i < n; i++)
                    sum = (uint8_t)(sum + block[i]);
                if (csum) {
                    int c = get_binbyte();
                    if (c < 0) {
                        going = false;
                        break;
                    }
                    if ((uint8_t)c != sum) {
                        cancel("Checksum error");
                        going = false;
                        break;
                    }
                }
                if (fwrite(block, 1, (size_t)n, s->stream) != (size_t)n) {
                    cancel("Cannot write file");
                    going = false;
                    break;
                }
                moved += (uint32_t)n;
                fio_progress();
                break;
            }
            close_stream(s);
            if (lastpkt == YK_EF) {
                yapp_sendaf();
                ystate = YS_RH;
                got_file = true;
                if (timed)
                    setfiletime(s->path, hdtime);
            } else {
                yapp_unexpected(p[0], p[1], "RD");
                going = false;
            }
            break;
        }
    }
    close_stream(s);
    put_flush();
    return done;
}

// --- sending ----------------------------------------------------------------------------
namespace {
// What came in while the data went out: CN answered by CA, anything else only
// ends the transfer; the user is told either way. False when nothing came.
bool interrupted()
{
    if (!input_waiting())
        return false;
    uint8_t p[2];
    if (!yread(p, 2))
        return true;
    if (p[0] == 0x18)
        peer_cancel(p[1], "transmission");
    else
        putf("\n*** YAPP transmission aborted (without CN)\n");
    return true;
}

// The answer to the header: RF, RT, or the resume NR ('R' 00 size 00, with
// 'C' 00 for checksums). 1 on to the data (offset and checksum mode set),
// 0 the transfer ends.
int header_answer(const uint8_t p[2], uint16_t kind, uint8_t *csum, uint32_t *resume)
{
    if (kind == YK_RF)
        return 1;
    if (kind == YK_RT) {
        *csum = 1;
        return 1;
    }
    if (kind != YK_NR) {
        yapp_unexpected(p[0], p[1], "SH");
        return 0;
    }
    uint8_t body[BLOCK];
    int len = p[1];
    if (!yread(body, len))
        return 0;
    if (len > 2 && body[0] == 'R' && body[1] == 0) {
        char size[SIZETEXT + 1];
        int at = 2;
        hdfield(body, len, &at, size, SIZETEXT);
        *resume = (uint32_t)strtoul(size, nullptr, 10);
        if (len >= 3 && body[len - 3] == 0 && body[len - 2] == 'C' && body[len - 1] == 0)
            *csum = 1;
        return 1;
    }
    putf("\n*** YAPP transmission aborted (NR received)\n");
    return 0;
}
} // namespace

// The peer's answer in a sending state: its kind in lastpkt; false when the
// input ended or the answer was CN (answered, and the user told).
bool fio_yapp::yapp_answer(uint8_t p[2])
{
    if (!yread(p, 2))
        return false;
    lastpkt = yapp_classify(p[0], p[1]);
    if (lastpkt != YK_CN)
        return true;
    close_stream(st);
    peer_cancel(p[1], "transmission");
    return false;
}

int fio_yapp::yapp_send()
{
    fio_state *s = st;
    uint64_t started = mono_ms();
    uint32_t resume = 0, moved = 0;
    csum = 0;
    lastpkt = YK_OTHER;
    // A telnet client's LF or NUL behind the command's CR is no packet byte.
    drop_lineend_rest();
    uint8_t p[2];
    auto fail = [&] {
        close_stream(s);
        put_flush();
        return 0;
    };

    ystate = YS_S;
    yapp_sendsi();
    if (!yapp_answer(p))
        return fail();
    if (lastpkt == YK_RR) {
        ystate = YS_SH;
        yapp_sendhd(s->shortname, s->size, s->dostime);
        if (!yapp_answer(p) || !header_answer(p, lastpkt, &csum, &resume))
            return fail();
    } else if (lastpkt == YK_NR) {
        char reason[BLOCK];
        if (yreason(p[1], reason))
            putf("\n*** YAPP transmission aborted (NR received)\n");
        return fail();
    } else if (lastpkt != YK_RF) {
        yapp_unexpected(p[0], p[1], "S");
        return fail();
    }

    ystate = YS_DATA;
    s->stream = s_fopen(s->path, "lrb");
    if (!s->stream) {
        cancel("Cannot open file");
        return fail();
    }
    if (s->del)
        s_fsetopt(s->stream, SO_DELCLOSE);
    fseek(s->stream, (long)((uint64_t)resume + s->offset), SEEK_SET);
    uint8_t block[BLOCK];
    int n = 0;
    uint8_t sum = 0;
    for (bool more = true; more;) {
        int c = fgetc(s->stream);
        if (c != EOF) {
            block[n++] = (uint8_t)c;
            sum = (uint8_t)(sum + c);
            // The peer may cancel at any time: looked for after every byte.
            if (interrupted())
                return fail();
        } else
            more = false;
        if (n == BLOCK || (!more && n)) {
            yapp_dthead(n);
            yput(block, n);
            if (csum)
                put_raw(sum);
            put_flush();
            moved += (uint32_t)n;
            n = 0;
            sum = 0;
            if (input_gone())
                return fail();
            fio_progress();
        }
    }

    ystate = YS_SE;
    close_stream(s);
    yapp_sendef();
    if (!yapp_answer(p))
        return fail();
    if (lastpkt != YK_AF) {
        yapp_unexpected(p[0], p[1], "SE");
        return fail();
    }

    ystate = YS_ET;
    yapp_sendet();
    bool cancelled = false;
    if (!yread(p, 2) || (lastpkt = yapp_classify(p[0], p[1])) != YK_AT) {
        if (lastpkt == YK_CN) {
            peer_cancel(p[1], "transmission");
            cancelled = true;
        } else
            putf("\nYAPP transmission complete, but no AT received\n\n");
    }
    if (!cancelled)
        putf("\nYAPP-TX OK (%lu bit/s)\n", fio_rate(moved, started));
    put_flush();
    return cancelled ? 0 : 1;
}
