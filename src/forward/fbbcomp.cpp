// The compressed form of the FBB protocol: each mail travels LZHUF-compressed
// in a header block (SOH), data blocks (STX) and an end block (EOT) with a
// checksum. With B1 the stream starts with its own CRC, and the receiver keeps
// what arrived in a fragment file fwd/fbb/<call><nn>.lhb, so that a mail cut
// by a broken link is resumed from there in a later session.
#include "forward/fbb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/crc.h"
#include "base/fileutil.h"
#include "base/lzhuf.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsess.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/savemail.h"
#include "store/send.h"

const bool fbb_compressed = true;

namespace {
// The checksums of one mail: new at its start, gone at its end.
void fresh_sums(fbb &f)
{
    delete f.crcthp;
    delete f.crcfbb;
    f.crcthp = new crc16a;
    f.crcfbb = new crc16x;
    f.sum = 0;
}
void drop_sums(fbb &f)
{
    delete f.crcthp;
    delete f.crcfbb;
    f.crcthp = nullptr;
    f.crcfbb = nullptr;
}

constexpr uint8_t SOH = 1, STX = 2, EOT = 4;
constexpr uint32_t FRAG_HEAD = 127;       // fragment header bytes
constexpr uint32_t FRAG_MAXAGE = 604800;  // a fragment older than this is stale
constexpr uint32_t FRAG_MINSIZE = 2048;
constexpr uint32_t FRAG_REPEAT = 1151;    // header and the last stream bytes asked again

bool b1() { return cursession->options & SID_B1; }
// Block CRCs travel only when both B1 and D1 were agreed.
bool blockcrc() { return b1() && (cursession->options & SID_D1); }
// The 16-bit checksum at the end instead of the sum byte.
bool thp_end() { return fbb_agreed('D') && !b1(); }

void keepalive()
{
    settimeout(cfg.fwdtimeout);
    if (curtask)
        curtask->lastinput = now_utc();
}

// fwd/fbb/<call><nn>.lhb of the session's partner.
std::string fragname(int nn)
{
    char call[8];
    setfield(call, cursession->call);
    char name[40];
    snprintf(name, sizeof name, "fwd/fbb/%s%02d.lhb", call, nn);
    return lower_ascii(name);
}

std::string scratchname(const char *ext) { return lower_ascii(std::string("fwd/fbb/") + workname_in("fwd/fbb", ext) + ext); }

bool has_ext(const std::string &name, const char *ext)
{
    size_t n = strlen(ext);
    return name.size() > n && !strcasecmp(name.c_str() + name.size() - n, ext);
}

// Age of a file by the file system's own clock.
bool stale(const std::string &path)
{
    uint32_t t = filetime(path.c_str());
    return t && (uint32_t)time(nullptr) - t > FRAG_MAXAGE;
}

// Removes the partner's stale fragments that no task holds open, so that
// leftovers never fill the numbers.
void expire_fragments()
{
    for (int nn = 1; nn <= 98; nn++) {
        std::string f = fragname(nn);
        if (filesize(f.c_str()) || filetime(f.c_str()))
            if (stale(f) && !sema_test(f.c_str()))
                filedel(f.c_str());
    }
}

// Ends the fragment at `size` bytes (what follows is stale); false, traced,
// when the file could not be written or cut.
bool cut_at(FILE *f, uint32_t size)
{
    if (fflush(f) == 0 && ftruncate(fileno(f), size) == 0)
        return true;
    trace(2, 0, "fbb", "fragment not cut errno=%d %s", errno, strerror(errno));
    return false;
}

} // namespace

// --- sending ------------------------------------------------------------------------------------

void fbb::tx_header()
{
    session_t *s = cursession;
    fwdtrace_line("---- ", "[mail header]", 'S');
    char offset[16];
    snprintf(offset, sizeof offset, "%6lu", (unsigned long)s->fbboffset);
    size_t n = strlen(s->subject);
    if (n > 79)
        n = 79;
    put_raw(SOH);
    put_raw((int)(n + strlen(offset) + 2));
    for (size_t i = 0; i < n; i++) {
        uint8_t c = (uint8_t)s->subject[i];
        put_raw(c);
        crcthp->addbyte(c);
        if (fbb_agreed('D'))
            crcfbb->addbyte(c);
    }
    put_raw(0);
    crcthp->addbyte(0);
    for (const char *p = offset; *p; p++) {
        put_raw(*p);
        crcthp->addbyte((uint8_t)*p);
    }
    put_raw(0);
    crcthp->addbyte(0);
    waitevent(EV_TURN);
}

void fbb::tx_yapp_block(const uint8_t *data, int n)
{
    if (n <= 0) {
        trace(2, 0, "fbb", "Try to send 0-byte YAPP block");
        return;
    }
    crc16x block;
    put_raw(STX);
    put_raw(n == 256 ? 0 : n);
    for (int i = 0; i < n; i++) {
        put_raw(data[i]);
        block.addbyte(data[i]);
        crcthp->addbyte(data[i]);
        sum = (uint8_t)(sum + data[i]);
    }
    if (blockcrc()) {
        put_raw(block.crc & 0xff);
        put_raw(block.crc >> 8);
    }
    keepalive();
    waitevent(EV_TURN);
}

void fbb::tx_eot()
{
    fwdtrace_line("---- ", "[end of mail]", 'S');
    put_raw(EOT);
    if (thp_end()) {
        put_raw(crcthp->crc & 0xff);
        put_raw(crcthp->crc >> 8);
    } else
        put_raw((uint8_t)-sum);
    put_flush();
}

int fbb::tx_compressed()
{
    settaskfn("tx_compressed");
    session_t *s = cursession;
    fresh_sums(*this);
    keepalive();
    auto done = [this](int r) {
        drop_sums(*this);
        return r;
    };
    // The text into the .fbb scratch file, as it would travel uncompressed.
    std::string text = scratchname(".fbb"), packed = scratchname(".lha");
    uint32_t size = 0;
    if (!strcmp(s->to, "M") || !strcmp(s->to, "E")) {
        FILE *o = s_fopen(text.c_str(), "swb");
        if (!o) {
            trace(2, 0, "fbb", "fopen %s errno=%d %s", text.c_str(), errno, strerror(errno));
            return done(0);
        }
        s_fsetopt(o, SO_DELDEATH);
        fputs("\r\n***sysfile\r\n\r\n", o);
        s_fclose(o);
    } else {
        FILE *f = s_fopen(s->mailpath, "srb");
        if (!f) {
            trace(2, 0, "fbb", "fopen %s", s->mailpath);
            return done(0);
        }
        char skipbuf[300];
        for (int i = 0; i < 4;) {
            if (!fgets(skipbuf, sizeof skipbuf, f))
                break;
            if (strchr(skipbuf, '\n'))
                i++;
        }
        FILE *o = s_fopen(text.c_str(), "swb");
        if (!o) {
            trace(2, 0, "fbb", "fopen %s errno=%d %s", text.c_str(), errno, strerror(errno));
            s_fclose(f);
            return done(0);
        }
        s_fsetopt(o, SO_DELDEATH);
        uint32_t tx = s->txbytes, rx = s->rxbytes;
        s->savedout = (uint8_t)curtask->outkind;
        curtask->outkind = IO_FILECRLF;
        s->outfile = o;
        readmail(f, 0);
        s->outfile = nullptr;
        curtask->outkind = s->savedout;
        // A text that is not whole on disk is never sent: the mail stays
        // queued (a full disk).
        bool whole = fflush(o) == 0 && !ferror(o);
        s_fclose(o);
        size = s->txbytes - tx;
        s->txbytes = tx;
        s->rxbytes = rx;
        if (!whole) {
            trace(2, 0, "fbb", "write %s errno=%d %s", text.c_str(), errno, strerror(errno));
            filedel(text.c_str());
            return done(0);
        }
    }
    // Compressed into the .lha; the stream CRC is taken over it below, after
    // the title, so the codec's own sink is a scratch one.
    waitevent(EV_TURN);
    crc16x scratch;
    lzhuf *z = lzhuf_ctor(nullptr, &scratch);
    if (!z || z->error) {
        if (z)
            lzhuf_dtor(z, 1);
        filedel(text.c_str());
        trace(3, 0, "fbb", "huffman error");
        return done(0);
    }
    int bad = lzhuf_encode(z, text.c_str(), packed.c_str());
    lzhuf_dtor(z, 1);
    filedel(text.c_str());
    if (bad) {
        filedel(packed.c_str());
        trace(2, 0, "fbb", "fopen %s errno=%d %s", packed.c_str(), errno, strerror(errno));
        return done(0);
    }
    FILE *in = s_fopen(packed.c_str(), "lrb");
    if (!in) {
        filedel(packed.c_str());
        trace(2, 0, "fbb", "open packedfile error");
        return done(0);
    }
    s_fsetopt(in, SO_DELCLOSE);
    // A partner's offset counts only with B1 and within the stream (the 2
    // CRC bytes, the 4 length bytes, then the code).
    uint32_t stream = filesize(packed.c_str()) + 2;
    if (!b1() || s->fbboffset < 6 || s->fbboffset >= stream)
        s->fbboffset = 0;
    tx_header();
    // Traced in the order the partner gets them: header, body, end.
    fwdtrace_line("---- ", "[mail body]", 'S');
    s->txfiles++;
    for (int c; (c = fgetc(in)) != EOF;)
        crcfbb->addbyte((uint8_t)c);
    rewind(in);
    uint8_t buf[256];
    size_t n = 0;
    if (b1()) {
        buf[n++] = crcfbb->crc & 0xff;
        buf[n++] = crcfbb->crc >> 8;
        if (s->fbboffset) {
            n += fread(buf + n, 1, 4, in);
            fseek(in, (long)s->fbboffset - 2, SEEK_SET);
        }
    }
    uint64_t started = mono_ms();
    for (;;) {
        size_t got = fread(buf + n, 1, sizeof buf - n, in);
        n += got;
        if (n == sizeof buf || (n && !got)) {
            tx_yapp_block(buf, (int)n);
            n = 0;
        }
        if (!got || input_gone())
            break;
    }
    uint64_t secs = (mono_ms() - started) / 1000;
    s_fclose(in);
    tx_eot();
    done(1);
    linkquality((uint32_t)(secs ? secs : 1), size);
    return 1;
}

// --- receiving ----------------------------------------------------------------------------------

int fbb::rx_header()
{
    session_t *s = cursession;
    // CR, LF and NUL left from the partner's last line come before the SOH.
    int c = get_binbyte();
    for (int i = 0; i < 16 && (c == '\r' || c == '\n' || c == 0); i++)
        c = get_binbyte();
    if (c != SOH)
        return fail("*** not recvd start block-id");
    int len = get_binbyte();
    if (len < 0)
        return 0;
    s->subject[0] = 0;
    char offset[12] = "";
    size_t ns = 0, no = 0;
    int part = 0;
    for (int i = 0; i < len; i++) {
        if ((c = get_binbyte()) < 0)
            return 0;
        crcthp->addbyte((uint8_t)c);
        if (c == 0) {
            part++;
            continue;
        }
        if (part == 0) {
            if (ns < 79)
                s->subject[ns++] = (char)c;
            if (b1() && fbb_agreed('D'))
                crcfbb->addbyte((uint8_t)c);
        } else if (part == 1) {
            if (no >= 10)
                return fail("*** offset too long");
            offset[no++] = (char)c;
        }
    }
    s->subject[ns] = 0;
    offset[no] = 0;
    s->fbboffset = (uint32_t)strtoul(offset, nullptr, 10);
    if (s->fbboffset) {
        std::string t = std::string("---- Offset: ") + offset;
        fwdtrace_line(t.c_str(), "", 'R');
    }
    keepalive();
    return 1;
}

int fbb::rx_block(uint8_t *buffer, int *length, int skip)
{
    int c = get_binbyte();
    if (c == EOT)
        return 2;
    if (c != STX) {
        if (c >= 0)
            fail("*** rcvd invalid block-id");
        return 0;
    }
    int n = get_binbyte();
    if (n < 0)
        return 0;
    if (n == 0)
        n = 256;
    crc16x block;
    for (int i = 0; i < n; i++) {
        if ((c = get_binbyte()) < 0)
            return 0;
        buffer[i] = (uint8_t)c;
        block.addbyte((uint8_t)c);
        sum = (uint8_t)(sum + c);
        crcthp->addbyte((uint8_t)c);
        if (i >= skip)
            crcfbb->addbyte((uint8_t)c);
    }
    if (blockcrc()) {
        int lo = get_binbyte(), hi = get_binbyte();
        if (lo < 0 || hi < 0)
            return 0;
        if ((lo | hi << 8) != block.crc)
            return fail("*** block CRCfbb error");
    }
    *length = n;
    keepalive();
    return 1;
}

int fbb::rx_checksum()
{
    if (thp_end()) {
        int lo = get_binbyte(), hi = get_binbyte();
        if (lo < 0 || hi < 0 || (lo | hi << 8) != crcthp->crc)
            return fail("*** file CRCthp error");
        return 1;
    }
    int c = get_binbyte();
    if (c < 0 || ((c + sum) & 0xff))
        return fail("*** file checksum error");
    return 1;
}

uint32_t fbb::check_fragment(uint32_t *offset, uint16_t *number)
{
    settaskfn("check_fragment");
    *offset = 0;
    *number = 0;
    for (int nn = 1; nn <= 50; nn++) {
        std::string f = fragname(nn);
        const char *name = f.c_str();
        if (!filetime(name))
            continue;
        if (stale(f)) {
            if (!sema_test(name))
                filedel(name);
            continue;
        }
        if (sema_test(name))
            continue;
        FILE *h = s_fopen(name, "srb");
        if (!h) {
            trace(2, 0, "fbb", "%s", ms_log<172>(name).c_str());
            continue;
        }
        uint32_t size = filesize(name);
        uint8_t head[FRAG_HEAD];
        bool full = size >= FRAG_MINSIZE && fread(head, 1, sizeof head, h) == sizeof head;
        s_fclose(h);
        if (!full) {
            filedel(name);
            continue;
        }
        if (memcmp(head, "FBBHSIGN", 9) || memcmp(head + 116, "FBBHSIGN", 9)) {
            trace(2, 0, "fbb", "sign broken %s", name);
            filedel(name);
            continue;
        }
        if (memcmp(head + 11, "001", 4)) {
            filedel(name);
            continue;
        }
        char bid[14];
        memcpy(bid, head + 15, 13);
        bid[13] = 0;
        if (strcasecmp(bid, cursession->bid))
            continue;
        *offset = size - FRAG_REPEAT;
        *number = (uint16_t)nn;
        return *offset;
    }
    return 0;
}

int fbb::rx_compressed(int k, fbbwork *work)
{
    settaskfn("rx_compressed");
    session_t *s = cursession;
    fresh_sums(*this);
    uint8_t *buf = (uint8_t *)t_malloc(256, "fbbd");
    std::string frag, text;
    FILE *f = nullptr;
    auto done = [&](int r) {
        if (f)
            s_fclose(f);
        if (buf)
            t_free(buf);
        drop_sums(*this);
        return r;
    };
    if (!buf)
        return done(0);
    char bid[13];
    setfield(bid, s->bid);
    fwdtrace_line("---- ", "[mail header]", 'R');
    if (!rx_header()) {
        fail("*** Mail header invalid");
        return done(0);
    }
    fwdtrace_line("---- ", "[mail body]", 'R');
    uint32_t offer = work->offset[k];
    int nn = work->fragment[k];
    if (s->fbboffset) {
        if (s->fbboffset > offer || s->fbboffset < 6 || !nn)
            return done(fail("*** Offset > filesize"));
    } else if (!offer) {
        expire_fragments();
        for (nn = 1; nn < 99 && filetime(fragname(nn).c_str()); nn++)
            ;
        if (nn >= 99) {
            trace(2, 0, "fbb", "no fn");
            return done(0);
        }
    }
    frag = fragname(nn);
    text = scratchname(".fbb");
    if (!filetime(frag.c_str()))
        if (FILE *c = fopen(frag.c_str(), "ab"))
            fclose(c);
    f = s_fopen(frag.c_str(), "lr+b");
    if (!f) {
        trace(2, 0, "fbb", "fopen %s errno=%d %s", frag.c_str(), errno, strerror(errno));
        return done(0);
    }
    // Without B1 nothing is ever resumed: the fragment goes with the task.
    if (!b1())
        s_fsetopt(f, SO_DELDEATH);
    if (!s->fbboffset) {
        uint8_t head[FRAG_HEAD] = {};
        memcpy(head, "FBBHSIGN", 9);
        memcpy(head + 11, "001", 4);
        memcpy(head + 15, bid, strlen(bid));
        memcpy(head + 116, "FBBHSIGN", 9);
        fseek(f, 0, SEEK_SET);
        if (fwrite(head, 1, sizeof head, f) != sizeof head || !cut_at(f, FRAG_HEAD)) {
            trace(2, 0, "fbb", "write %s errno=%d %s", frag.c_str(), errno, strerror(errno));
            s_fclose(f);
            f = nullptr;
            filedel(frag.c_str());
            return done(0);
        }
    } else {
        // What was kept: stream positions 2 onwards feed the stream CRC.
        fseek(f, 125, SEEK_SET);
        for (uint32_t p = 0; p < s->fbboffset; p++) {
            int c = fgetc(f);
            if (c == EOF) {
                trace(2, 0, "fbb", "fragment corrupted");
                return done(0);
            }
            if (p >= 2)
                crcfbb->addbyte((uint8_t)c);
        }
        if (!cut_at(f, 125 + s->fbboffset))
            return done(0);
    }
    fseek(f, 0, SEEK_END);
    // The stream's first bytes (its CRC, and the length field when resuming)
    // may come in more than one block: they stay out of the stream CRC and,
    // with B1, out of the fragment.
    int lead = s->fbboffset ? 6 : 2, taken = 0;
    uint16_t rxcrc = 0;
    for (;;) {
        int n = 0;
        int r = rx_block(buf, &n, lead - taken);
        if (r == 2)
            break;
        if (r == 0) {
            s_fclose(f);
            f = nullptr;
            if (!b1())
                filedel(frag.c_str());
            fwdtrace_line("---- ", "[yapp error]", 'R');
            return done(0);
        }
        int from = std::min(lead - taken, n);
        for (int i = 0; i < from; i++, taken++)
            if (taken < 2)
                rxcrc = (uint16_t)(rxcrc | buf[i] << (8 * taken));
        if (!b1())
            from = 0;
        if (fwrite(buf + from, 1, (size_t)(n - from), f) != (size_t)(n - from)) {
            // A full disk: the mail cannot be taken. What reached the disk
            // stays for a resumption with B1, as after a broken link.
            trace(2, 0, "fbb", "write %s errno=%d %s", frag.c_str(), errno, strerror(errno));
            s_fclose(f);
            f = nullptr;
            if (!b1())
                filedel(frag.c_str());
            return done(0);
        }
        waitevent(EV_TURN);
    }
    bool whole = fflush(f) == 0 && !ferror(f);
    s_fclose(f);
    f = nullptr;
    if (!whole) {
        trace(2, 0, "fbb", "write %s errno=%d %s", frag.c_str(), errno, strerror(errno));
        if (!b1())
            filedel(frag.c_str());
        return done(0);
    }
    fwdtrace_line("---- ", "[end of mail]", 'R');
    if (!rx_checksum()) {
        filedel(frag.c_str());
        return done(0);
    }
    if (!strcmp(s->to, "E") || !strcmp(s->to, "M")) {
        save_em();
        filedel(frag.c_str());
        return done(1);
    }
    if (b1() && crcfbb->crc != rxcrc) {
        fail("*** CRCfbb of file invalid");
        trace(1, 0, "fbb", "fcrc 0x%04X != rx 0x%04X", crcfbb->crc, rxcrc);
        filedel(frag.c_str());
        return done(0);
    }
    char cmd[40];
    snprintf(cmd, sizeof cmd, "fwd: rx decomp $%s", bid);
    settaskcmd(cmd);
    crc16x scratch;
    lzhuf *z = lzhuf_ctor(nullptr, &scratch);
    if (!z || z->error) {
        if (z)
            lzhuf_dtor(z, 1);
        trace(3, 0, "fbb", "huffman error");
        return done(0);
    }
    int bad = lzhuf_decode(z, frag.c_str(), text.c_str(), FRAG_HEAD);
    lzhuf_dtor(z, 1);
    filedel(frag.c_str());
    if (bad) {
        trace(2, 0, "fbb", "huff.decode error %s", frag.c_str());
        filedel(text.c_str());
        return done(0);
    }
    FILE *in = s_fopen(text.c_str(), "lrb");
    if (!in) {
        trace(2, 0, "fbb", "open %s error", text.c_str());
        filedel(text.c_str());
        return done(0);
    }
    s_fsetopt(in, SO_DELDEATH);
    s->infile = in;
    s->savedin = (uint8_t)curtask->inkind;
    curtask->inkind = IO_FILE;
    uint32_t rx = s->rxbytes, tx = s->txbytes;
    settaskcmd("fwd-rx: update");
    update_mail();
    int stored = 0;
    if (take_mail(k)) {
        snprintf(cmd, sizeof cmd, "fwd: rx save $%s", bid);
        settaskcmd(cmd);
        stored = savemail();
    }
    if (curtask->inkind == IO_FILE && s->infile == in) {
        s_fclose(in);
        s->infile = nullptr;
        curtask->inkind = s->savedin;
    }
    s->rxbytes = rx;
    s->txbytes = tx;
    settaskcmd("fwd-rx: saved");
    filedel(text.c_str());
    // A mail the disk did not keep ends the session: the partner, told '+',
    // keeps it queued, since its batch is never settled.
    return done(stored < 0 ? 0 : 1);
}

void fbb_clear_scratch()
{
    std::vector<pf_dirent> files;
    if (!pf_listdir("fwd/fbb", files))
        return;
    for (const pf_dirent &f : files)
        if (has_ext(f.name, ".fbb") || has_ext(f.name, ".lha")) {
            std::string path = "fwd/fbb/" + f.name;
            if (unlink(path.c_str()) == 0)
                trace(0, 0, "fbb_clear_scratch", "%s deleted", path.c_str());
        }
}
