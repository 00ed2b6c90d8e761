// The home-address table: its files and records, learning from R: lines and
// white-pages records, completing addresses, the active route of the routing
// decision, the rebuild and the conversion of the older file. The views
// (PATH, FIND, FWDCHECK, the sysop edit) are in forward/hadrview.cpp.
//
// Every record read is checked for its full length, and its text fields are
// ended inside their widths before any of them is used, so a damaged record
// never reads past its own bytes. Chain walks are bounded and check every
// record number against the file length.
#include "forward/hadr.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "forward/wprec.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/files.h"

namespace {
const char DATAFILE[] = "hadr4.qvl";
const char HASHFILE[] = "hadrhash.qvl";
const char OLDFILE[] = "hadr2.qvl";
const char DATAWORK[] = "hadrs.$$$";
const char HASHWORK[] = "hadrhash.$$$";
// A complete rebuild waiting to replace the table: both files are there
// once the hash has its ready name (the commit point of the rebuild).
const char DATAREADY[] = "hadrs.rdy";
const char HASHREADY[] = "hadrhash.rdy";
// Names the working, ready and final name of both files, so that the commit and the recovery work
// on the same set.
const filepair hadrpair{DATAFILE, DATAWORK, DATAREADY, HASHFILE, HASHWORK, HASHREADY};
void hadr_stage(int stage);
// Each slot holds a two-byte record number, the head of the chain of the keys that hash to it;
// zero means an empty chain.
constexpr uint32_t HASHBYTES = HADRHASH_SLOTS * 2;
// In seconds, a little over 29 days; wpupdate_hadr uses the same span for the repeat of unchanged
// data.
constexpr uint32_t SLOTAGE = 2529000;     // a neighbour slot not updated for this long is replaced first
// In seconds, three days.
constexpr uint32_t ROUTEAGE = 259200;     // an active route older than this is not used

// Cleared by hadr_open once both files are open and set again by hadr_convert. While it is false,
// a missing or too short data file makes the open fail instead of starting an empty table.
bool firstopen = true;                    // the first open of the run may create the files

// A bad descriptor or a failed fstat counts as an empty file.
uint32_t fdsize(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 ? (uint32_t)st.st_size : 0;
}

// A text that fills the whole width loses its last character, since the final byte is always
// overwritten.
template <size_t N> void endfield(char (&f)[N]) { f[N - 1] = 0; }

// Ends every text field inside its width.
void endfields(hadr_t &r)
{
    endfield(r.address);
    for (auto &n : r.neighbour)
        endfield(n);
    endfield(r.rheader);
    endfield(r.lastbid);
    endfield(r.lastboard);
    endfield(r.lastuser);
    endfield(r.software);
    endfield(r.sysop);
    endfield(r.protocol);
    endfield(r.hwaddr);
    endfield(r.route);
}

// The key of an address, upper case (out: 9 bytes).
void keyof(const char *address, char *out)
{
    // At most eight characters survive here, so two addresses that agree in them share one record.
    snprintf(out, 9, "%s", base8(address));
    strupr_ascii(out);
}

// Slot numbers are turned into byte offsets, so slot 5 lies at byte 10.
bool read_slot(int hash, uint16_t slot, uint16_t *v) { return pf_readat(hash, v, 2, (uint64_t)slot * 2); }
bool write_slot(int hash, uint16_t slot, uint16_t v) { return pf_writeat(hash, &v, 2, (uint64_t)slot * 2); }

// Walks the chain of the address's key, at most `limit` records: the number of
// the record with that key (read into rec), 0 at the end of the chain, or -1
// when the walk gave up (too long, a record that cannot be read).
long chain_find(const char *address, hadr_t *rec, int data, int hash, int limit)
{
    char key[9], k2[9];
    keyof(address, key);
    uint16_t n;
    // An empty key or an unreadable slot is reported as a failed walk, not as an unknown box,
    // because hadr_find creates a record only on a certain miss.
    if (!key[0] || !read_slot(hash, strcrc(key), &n))
        return -1;
    for (int i = 0; n; i++) {
        // With a limit of 501 the walk reads up to 501 records and gives up at the next one, which
        // also ends a chain that damage has closed into a ring.
        if (i >= limit || !hadr_read(data, n, rec))
            return -1;
        // Different keys can hash to the same slot, so the key of each record has to be compared
        // as well.
        keyof(rec->address, k2);
        if (!strcmp(key, k2))
            return n;
        n = rec->next;
    }
    // The caller's rec may now hold the last foreign record of the chain and must not be used.
    return 0;
}

// The text of an R: line behind its box address, without leading blanks, cut
// before "$:" and "LT:" (out: 61 bytes).
void rheader_of(const char *line, char *out)
{
    out[0] = 0;
    const char *p = strchr(line, '@');
    // Lines without '@' are tried with '&' as the mark before the address.
    if (!p)
        p = strchr(line, '&');
    if (!p)
        return;
    // For "R:... @:N0CALL.EU [Town] BCM LT:007" this skips the colon and the address and leaves
    // "[Town] BCM LT:007"; the cut at "LT:" then gives "[Town] BCM ", with its trailing blank.
    p++;
    if (*p == ':')
        p++;
    while (*p == ' ')
        p++;
    while (*p && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    char text[200];
    snprintf(text, sizeof text, "%s", p);
    if (char *c = strstr(text, "$:"))
        *c = 0;
    if (char *c = strstr(text, "LT:"))
        *c = 0;
    // The limit of 60 characters leaves room for the end mark in the caller's 61 bytes.
    size_t n = strnlen(text, 60);
    memcpy(out, text, n);
    out[n] = 0;
}

// The neighbour slot for a mail delivered by `by`: its own slot, a free one,
// or the one the replacement pass chooses (its count restarts); -1 none.
int choose_slot(hadr_t &r, const char *by, uint32_t now, int16_t hops, uint32_t delay)
{
    // The neighbour's own slot is looked for before a free one, otherwise one neighbour could take
    // several slots.
    for (int i = 0; i < HADRSLOTS; i++)
        if (!strcmp(r.neighbour[i], by))
            return i;
    for (int i = 0; i < HADRSLOTS; i++)
        if (!r.neighbour[i][0]) {
            setfield(r.neighbour[i], by);
            return i;
        }
    int slot = -1;
    uint32_t best = now;
    // A slot in use can be given up when its way is worse than the new one, by more hops or a
    // longer delay, or when it has aged out. The test now > SLOTAGE keeps the unsigned subtraction
    // from wrapping with a clock near zero.
    for (int i = 0; i < HADRSLOTS; i++)
        if ((r.lastupd[i] < best && (r.hops[i] > hops || r.delay[i] > delay)) ||
            (now > SLOTAGE && r.lastupd[i] < now - SLOTAGE)) {
            slot = i;
            best = r.lastupd[i];
        }
    if (slot >= 0) {
        setfield(r.neighbour[slot], by);
        // The old count belonged to the neighbour that was just replaced.
        r.count[slot] = 0;
    }
    return slot;
}

// The own box's entry: its R-header and box information.
void own_entry(hadr_t &r, uint32_t t)
{
    rline_make(1);   // cuts the box header to fit the own routing line
    char rh[80];
    snprintf(rh, sizeof rh, "[%s] QVRL1.06", boxheader_cut);
    setfield(r.rheader, rh);
    // With wpdate set as well, wpupdate_hadr ignores white-pages records about the own box that
    // are not newer than this time.
    r.hdate = r.wpdate = t;
    setfield(r.sysop, cfg.sysopcall);
    setfield(r.protocol, "AX25");
    setfield(r.hwaddr, cfg.mycall[0]);
    r.version = 10;
    setfield(r.software, "0");
}

// Opens, finds (without creating) and closes: the record number, 0 unknown,
// -1 when the files could not be opened.
long lookup(const char *address, hadr_t *rec)
{
    hadrfiles h;
    if (!hadr_open(h))
        return -1;
    // hadr_find gives 0 for an unknown box and for a walk that gave up, so -1 from here means only
    // that the open failed.
    uint32_t n = hadr_find(address, rec, 0, h);
    hadr_close(h);
    return n;
}

// Opens, finds, lets change(rec) decide and writes the record back when it
// returns true; false for an unknown box.
template <class F> bool change(const char *address, F fn)
{
    hadrfiles h;
    if (!hadr_open(h))
        return false;
    hadr_t r;
    uint32_t n = hadr_find(address, &r, 0, h);
    // The record is written back under the number it was read from, so fn may change the fields
    // but must leave next alone, or the chain breaks.
    if (n && fn(r))
        hadr_write(h.data, n, &r);
    hadr_close(h);
    // The result tells whether the box is known, not whether fn wanted a write; callers that need
    // the latter record it in a variable of their own.
    return n != 0;
}
} // namespace

// --- files and records ------------------------------------------------------------

bool hadr_read(int data, uint32_t n, hadr_t *rec)
{
    // The number is not checked beforehand; a record number behind the end of the file shows up as
    // a failed read.
    if (!pf_readat(data, rec, HADRSIZE, (uint64_t)n * HADRSIZE))
        return false;
    endfields(*rec);
    return true;
}

bool hadr_write(int data, uint32_t n, const hadr_t *rec)
{
    // Record 0 is refused because the number 0 marks the end of a chain.
    return n && pf_writeat(data, rec, HADRSIZE, (uint64_t)n * HADRSIZE);
}

namespace {
// First open of a run with no data file: a new table of one zero record.
void hadr_tryopen()
{
    // The slots of an old hash file would point to records that the new table does not have.
    filedel(HASHFILE);
    int fd = s_open(DATAFILE, "swb");
    hadr_t zero{};
    if (fd < 0 || !pf_writeat(fd, &zero, HADRSIZE, 0))
        trace(4, 0, "hadr_open", "can't create");
    s_close(fd);
}
} // namespace

bool hadr_open(hadrfiles &h)
{
    h = hadrfiles{};
    // With hadrlevel at zero the table is off, and each lookup or update that comes through here
    // ends at this point.
    if (!hadrlevel)
        return false;
    if (filesize(DATAFILE) < HADRSIZE) {
        if (!firstopen)
            return false;
        hadr_tryopen();
    }
    // Later in the run an empty hash must not stand in for a lost one: known boxes would look
    // unknown and get second records.
    if (!pf_isregular(HASHFILE) && !firstopen)
        return false;
    h.data = s_open(DATAFILE, "sr+b");
    h.hash = h.data >= 0 ? s_open(HASHFILE, "sr+b") : -1;
    if (h.data < 0 || h.hash < 0) {
        hadr_close(h);
        return false;
    }
    if (firstopen) {
        // A short hash file gets its missing slots as zeros.
        if (fdsize(h.hash) < HASHBYTES && ftruncate(h.hash, HASHBYTES))
            trace(2, 0, "hadr_open", "hash size");
        // Reached only with both files open, so a first open that failed may still create them on
        // the next try.
        firstopen = false;
    }
    return true;
}

void hadr_close(hadrfiles &h)
{
    if (h.data >= 0)
        s_close(h.data);
    if (h.hash >= 0)
        s_close(h.hash);
    h = hadrfiles{};
}

uint32_t hadr_find(const char *address, hadr_t *rec, int create, const hadrfiles &h)
{
    settaskfn("hadr_find");
    // Only addresses that addr_kind puts into class 1 are looked up or created; others count as
    // unknown.
    if (!address || addr_kind(address) != 1)
        return 0;
    long n = chain_find(address, rec, h.data, h.hash, 501);
    if (n > 0)
        return (uint32_t)n;
    // A walk that gave up creates nothing even when asked to, since the box may have a record
    // further along the chain.
    if (n < 0 || !create)
        return 0;
    // Clears what the chain walk left in rec, so that no data of another box enters the new
    // record.
    memset(rec, 0, sizeof *rec);
    setfield(rec->address, address);
    return newhadr(rec, h.data, h.hash);
}

uint32_t newhadr(hadr_t *rec, int data, int hash)
{
    char key[9];
    keyof(rec->address, key);
    uint16_t slot = strcrc(key), head;
    // New records go to the end: a file of 12 records, record 0 included, gives the number 12.
    uint32_t n = fdsize(data) / HADRSIZE;
    if (!n) {   // record 0 is never used
        hadr_t zero{};
        if (!pf_writeat(data, &zero, HADRSIZE, 0))
            return 0;
        n = 1;
    }
    if (n > HADRMAX) {
        trace(2, 0, "newhadr", "table full");
        return 0;
    }
    if (!read_slot(hash, slot, &head))
        return 0;
    // The new record becomes the head of its chain. If the slot held 7 and the new number is 12,
    // record 12 points to 7 and the slot then holds 12.
    rec->next = head;
    // The record goes first and the slot second. If the record cannot be written, the slot still
    // leads to the old chain; in the other order it would point to a record that is not there.
    if (!hadr_write(data, n, rec) || !write_slot(hash, slot, (uint16_t)n))
        return 0;
    return n;
}

// Works on the two files it is given, without hadr_open, so reorghadr can ask whether its
// half-built table already holds a key.
uint32_t hdrin(const char *address, int data, int hash)
{
    hadr_t r;
    long n = chain_find(address, &r, data, hash, 201);
    return n > 0 ? (uint32_t)n : 0;
}

bool hadr_get(const char *address, hadr_t *rec) { return lookup(address, rec) > 0; }

// With a flag the highest record number allowed, otherwise the number of records in the file, the
// unused record 0 included.
uint32_t hadr_size(int flag) { return flag ? HADRMAX : filesize(DATAFILE) / HADRSIZE; }

// --- lookups ---------------------------------------------------------------------------

uint32_t hadr_lastdate(const char *address)
{
    settaskfn("hadr_lastdate");
    char a[40];
    // Works on a copy, so the caller's text keeps its case, and a null address becomes an empty
    // one that ends as 0.
    snprintf(a, sizeof a, "%s", address ? address : "");
    strupr_ascii(a);
    hadr_t r;
    if (lookup(a, &r) <= 0)
        return 0;
    // The white-pages date has precedence; the date from R: lines serves only while there is none.
    return r.wpdate ? r.wpdate : r.hdate;
}

// Changes the address in place, so the buffer must hold 40 bytes. Up to level 1 only the own call
// is completed, level 2 also looks up addresses without a dot, and from level 3 on those with a
// dot are looked up too.
void expand_hadr(char *address, int level)
{
    settaskfn("expand_hadr");
    strupr_ascii(address);
    char key[9], call[9];
    keyof(address, key);
    snprintf(call, sizeof call, "%s", key);
    call[strcspn(call, "-")] = 0;
    if (cfg.boxcall[0] && !strcmp(call, cfg.boxcall)) {
        // The own call with another SSID than that of mycall[0] stays as it is and is not looked
        // up either.
        if (!strchr(address, '-') || !strcmp(key, cfg.mycall[0]))
            snprintf(address, 40, "%s", cfg.boxaddress);
    } else if (level > 1 && (!strchr(address, '.') || level > 2)) {
        hadr_t r;
        long n = lookup(address, &r);
        // Only a failed open (-1) is tried a second time; an unknown box (0) is final.
        if (n < 0 && (n = lookup(address, &r)) > 0)
            trace(1, 0, "expand_hadr", "load retry %s", address);
        // A stored address that is just a call, without a dot, would add nothing and is not taken.
        if (n > 0 && strlen(r.address) > 9 && strchr(r.address, '.'))
            snprintf(address, 40, "%s", r.address);
    }
    size_t len = strlen(address);
    // Shortens the ending ".EURO" to ".EU" by cutting its last two letters.
    if (len >= 5 && !strcmp(address + len - 5, ".EURO"))
        address[len - 2] = 0;
}

int hadr_route(const char *call, char *neighbour)
{
    settaskfn("hadr_route");
    neighbour[0] = 0;
    hadr_t r;
    if (lookup(call, &r) <= 0)
        return 0;
    char own[40];
    setfield(own, cfg.boxcall);
    expand_hadr(own, 3);
    // Between two addresses of DLNET no active route is given.
    if (strstr(own, "DLNET") && strstr(r.address, "DLNET"))
        return 0;
    uint32_t now = now_utc();
    // The test for a time in the future comes before the subtraction, which is unsigned and would
    // wrap. Quality 0 means no route was learned.
    if (r.quality < 1 || r.quality > 0x7ffe || r.rtime > now || now - r.rtime >= ROUTEAGE || !r.route[0])
        return 0;
    // The caller's buffer needs 7 bytes: six characters and the end mark.
    snprintf(neighbour, 7, "%s", r.route);
    return 1;
}

// --- learning -------------------------------------------------------------------------------

int update_hadr(const char *rline, int hops, int count)
{
    settaskfn("update_hadr");
    if (!hadrlevel || !rline)
        return 0;
    char line[200];   // the line may be the routing line's own buffer
    snprintf(line, sizeof line, "%s", rline);
    line[strcspn(line, "\r\n")] = 0;
    uint32_t now = now_utc();
    uint32_t t = rline_time(line);
    const char *bbs = rline_bbs(line);
    if (!bbs)
        return 0;
    char box[40];
    setfield(box, bbs);
    strupr_ascii(box);
    // A line dated ahead of the clock counts as sent now; otherwise the unsigned delay would wrap
    // to a huge value.
    if (t > now)
        t = now;
    // Two hours are added to the age: a line stamped one hour ago gives 3600 + 7200 = 10800.
    uint32_t delay = now - t + 7200;

    hadrfiles h;
    if (!hadr_open(h))
        return 0;
    hadr_t r;
    uint32_t n = hadr_find(box, &r, 1, h);
    if (!n) {
        hadr_close(h);
        return 0;
    }
    char key[9];
    keyof(box, key);
    session_t *s = cursession;
    if (count && s) {
        if (s->usermail) {
            r.usermails++;
            setfield(r.lastuser, s->boardname);
        } else {
            r.bulletins++;
            setfield(r.lastboard, s->boardname);
        }
        // A BID is kept only if it contains the key of this box; other BIDs passing through leave
        // the field alone.
        if (s->bid[0] && stristr(s->bid, key))
            setfield(r.lastbid, s->bid);
    }
    // Negative hops mean that only the traffic counters are wanted. A line older than the last one
    // seen changes neither address nor neighbours.
    if (hops >= 0 && r.hdate <= t) {
        setfield(r.address, box);
        const char *by = s ? s->fwdby : "";
        if (by[0]) {
            int slot = choose_slot(r, by, now, (int16_t)hops, delay);
            if (slot < 0) {
                hadr_close(h);
                return 0;
            }
            // Halving all counts together keeps their proportion and lets old traffic fade: 51 and
            // 20 become 25 and 10.
            if (++r.count[slot] > 50)
                for (uint16_t &c : r.count)
                    c >>= 1;
            r.delay[slot] = delay;
            r.lastupd[slot] = now;
            r.hops[slot] = (int16_t)hops;
        }
        r.hdate = t;
        char rh[61];
        rheader_of(line, rh);
        // Without count, a stored header that contains "QVRL" is not replaced.
        if (strlen(rh) > 10 && (count || !strstr(r.rheader, "QVRL")))
            setfield(r.rheader, rh);
    }
    // Comes last, so that the own configuration overrides what the line has just set.
    if (cfg.boxcall[0] && !strcmp(key, cfg.boxcall))
        own_entry(r, t);
    bool ok = hadr_write(h.data, n, &r);
    hadr_close(h);
    return ok ? 1 : 0;
}

int wpupdate_hadr(const wprec *w)
{
    settaskfn("wpupdate_hadr");
    int e = 0;
    bool known = change(w->boxaddr, [&](hadr_t &r) {
        // Equal times are refused too, so the same record arriving by several ways takes effect
        // once.
        if (r.wpdate >= w->time)
            return false;
        r.wpdate = w->time;
        if (w->boxaddr[0])
            setfield(r.address, w->boxaddr);
        bool changed = false;
        // Empty fields of the white-pages record leave the stored values as they are.
        if (w->sysop[0]) {
            char sysop[7];
            setfield(sysop, w->sysop);
            strupr_ascii(sysop);
            changed = strcmp(sysop, r.sysop) != 0;
            setfield(r.sysop, sysop);
        }
        e = changed;
        if (w->protocol[0] && w->hwaddr[0]) {
            // Compares only as much as the stored fields can hold; a longer value would otherwise
            // count as changed each time.
            if (strncmp(w->protocol, r.protocol, sizeof r.protocol - 1) ||
                strncmp(w->hwaddr, r.hwaddr, sizeof r.hwaddr - 1))
                e = changed ? 2 : 1;
            setfield(r.protocol, w->protocol);
            setfield(r.hwaddr, w->hwaddr);
        }
        if (w->software[0])
            setfield(r.software, w->software);
        r.version = w->version;
        uint32_t now = now_utc();
        // Any change adds one to e and renews wpsent: a new sysop alone gives 2, with a new
        // protocol or hardware address as well 3. Unchanged data gives 1 if it was last sent more
        // than about 29 days ago, otherwise 0.
        if (e || r.wpsent < now - SLOTAGE) {
            r.wpsent = now;
            e++;
        }
        return true;
    });
    if (!known)
        return 0;
    // Beyond 50 hops the data has still been stored, but the caller is told that nothing changed.
    return w->hops <= 50 ? e : 0;
}

int wprot_hadr(const wprec *w)
{
    settaskfn("wprot_hadr");
    session_t *s = cursession;
    const char *partner = s ? s->call : "";
    char box[8];
    snprintf(box, sizeof box, "%s", base8(w->home));
    // The SSID is cut off, so the log and the partner lookup use the bare call.
    box[strcspn(box, "-")] = 0;
    char text[160];
    snprintf(text, sizeof text, "%-6.6s %-6.6s %s (%ld) %ld %-3d %-5ld", box, partner, datestr(w->time, 12),
             (long)w->time, (long)w->version, (int)w->hops, (long)w->quality);
    char logcall[8];
    setfield(logcall, box);
    if (call_ok(logcall))
        wlog(text, logcall);
    uint32_t now = now_utc();
    int16_t pi = fwdidx(partner);
    fwdpara *p = pi >= 0 ? &fp[pi] : nullptr;
    bool isbox = fwdidx(box) >= 0;
    bool accepted = false;
    change(w->home, [&](hadr_t &r) {
        // A lower quality value is the better one. With 300 stored from one partner, 200 from
        // another is taken, while 400 is refused until the stored route is over three days old;
        // the partner that gave the route may always update it.
        bool fresh = !strcmp(r.route, partner) || r.quality >= w->quality || r.quality == 0 ||
                     (r.rtime < now && now - r.rtime > ROUTEAGE);
        bool newer = r.rtime < w->time || (r.rtime == w->time && r.quality >= w->quality);
        // 32767 passes here, but hadr_route does not use a route above 32766.
        bool sound = w->quality > 0 && w->quality < 32768 && w->time <= now;
        bool measured = true;
        // If the box is itself a forward partner, the sender must be one too, and the record must
        // be more than five hours (18000 s) newer than the sender's qtime, unless the sender's
        // rtime and qtime are equal.
        if (isbox)
            measured = p && w->time >= p->qtime && (w->time - p->qtime > 18000 || p->rtime == p->qtime);
        if (!(fresh && newer && sound && measured))
            return false;
        r.rtime = w->time;
        setfield(r.route, partner);
        r.version = w->version;
        r.rhops = w->hops;
        r.quality = w->quality;
        if (isbox && p) {
            p->qcount = 1;
            p->quality = w->quality;
            p->qtime = w->time;
        }
        accepted = true;
        return true;
    });
    // Completes the log entry begun above, which was written without a line end.
    if (call_ok(logcall))
        wlog(accepted ? " UPDATE HADR\n" : "\n", logcall);
    return accepted ? 1 : 0;
}

// --- rebuild and conversion ---------------------------------------------------------------

void reorghadr()
{
    settaskfn("reorghadr");
    if (!hadrlevel)
        return;
    trace(1, 0, "reorg", "hadr");
    hadr_recover();   // an earlier rebuild is finished or dropped first
    int in = s_open(DATAFILE, "srb");
    if (in < 0)
        return;
    uint32_t size = fdsize(in);
    if (disk_short(size)) {
        trace(2, 0, "reorghadr", "disk full");
        s_close(in);
        return;
    }
    int out = s_open(DATAWORK, "lwb");
    int hout = out >= 0 ? s_open(HASHWORK, "lwb") : -1;
    if (out < 0 || hout < 0) {
        trace(2, 0, "reorghadr", "open work files");
        if (out >= 0)
            s_close(out);
        s_close(in);
        return;
    }
    s_setopt(out, SO_DELDEATH);
    s_setopt(hout, SO_DELDEATH);
    hadr_t r{};
    // Zero slots are empty chains and record 0 is the unused one, so newhadr can start filling the
    // pair at number 1.
    bool ok = ftruncate(hout, HASHBYTES) == 0 && pf_writeat(out, &r, HADRSIZE, 0);
    uint32_t now = now_utc(), kept = 0, errors = 0;
    for (uint32_t n = 1; ok && n < size / HADRSIZE; n++) {
        waitevent(EV_TURN);
        // Reads the raw record instead of using hadr_read, which would end the fields at once and
        // hide an address without an end mark.
        if (!pf_readat(in, &r, HADRSIZE, (uint64_t)n * HADRSIZE))
            break;
        if (!r.address[0])
            continue;
        bool addr_ended = memchr(r.address, 0, sizeof r.address) != nullptr;
        endfields(r);
        r.rheader[strcspn(r.rheader, "\r\n")] = 0;
        if (r.hdate < now - 15552000 && r.wpdate < now - 62208000)
            continue;
        // Of several records with the same key the first in the file is kept; the later ones count
        // as errors.
        if (!addr_ended || addr_kind(r.address) != 1 || hdrin(r.address, out, hout)) {
            errors++;
            continue;
        }
        if (strlen(r.rheader) < 10)
            memset(r.rheader, 0, sizeof r.rheader);
        // Each record gets a new number and a new chain link here, so the gaps left by dropped
        // records close up.
        if (newhadr(&r, out, hout))
            kept++;
        else
            ok = false;
    }
    trace(1, 0, "reorghadr", "%u hadrs, %u errors", (unsigned)kept, (unsigned)errors);
    // Both work files are closed before pair_commit renames them.
    s_close(in);
    s_close(out);
    s_close(hout);
    // The table in use has not been touched up to here, so after an error it simply stays in
    // force.
    if (!ok) {
        trace(2, 0, "reorghadr", "write error");
        filedel(DATAWORK);
        filedel(HASHWORK);
        return;
    }
    pair_commit(hadrpair, hadr_stage);
}

void (*reorghadr_crash_hook)() = nullptr;

namespace {
void hadr_stage(int stage)
{
    // Stage 3 is the only one that is passed on; while the hook is null, nothing happens.
    if (stage == 3 && reorghadr_crash_hook)
        reorghadr_crash_hook();
}
} // namespace

void hadr_recover()
{
    settaskfn("hadr_recover");
    pair_finish(hadrpair, hadr_stage);
}

namespace {
// One record of hadr2.qvl (256 bytes).
#pragma pack(push, 1)
struct hadr2_t {
    char address[40];
    char neighbour[5][7];
    uint16_t count[5];
    uint32_t delay[5];
    uint32_t lastupd[5];
    int16_t hops[5];
    uint32_t bulletins;
    uint32_t usermails;
    uint32_t hdate;
    char rheader[61];
    char lastbid[13];
    char lastboard[9];
    char lastuser[7];
    uint8_t unused[17];
    uint16_t next;
};
#pragma pack(pop)
// Records are read straight into this struct, so each offset must match the file: count lies at 40
// + 5 * 7 = 75, hops at 75 + 10 + 20 + 20 = 125 and hdate at 125 + 10 + 4 + 4 = 143.
static_assert(sizeof(hadr2_t) == 256);
static_assert(offsetof(hadr2_t, count) == 75 && offsetof(hadr2_t, hops) == 125 && offsetof(hadr2_t, hdate) == 143);
static_assert(offsetof(hadr2_t, rheader) == 147 && offsetof(hadr2_t, lastuser) == 230 &&
              offsetof(hadr2_t, next) == 254);

template <size_t N, size_t M> void copytext(char (&to)[N], const char (&from)[M])
{
    // The new field must be at least as wide as the old one; the text is ended inside the old
    // width, and the remaining bytes stay as they were in the target.
    static_assert(N >= M);
    memcpy(to, from, M);
    to[M - 1] = 0;
}
} // namespace

void hadr_convert()
{
    settaskfn("hadr_convert");
    // Set before any return, so the next hadr_open may create or lengthen the hash file even if
    // nothing is converted.
    firstopen = true;
    // Converts only when the older file has the later time, so a table already converted is not
    // overwritten on the next start.
    if (filetime(DATAFILE) >= filetime(OLDFILE))
        return;
    trace(1, 0, "hadr", "converting format");
    wdelay(334);
    int in = s_open(OLDFILE, "srb");
    if (in < 0)
        return;
    int out = s_open(DATAWORK, "lwb");
    if (out < 0) {
        s_close(in);
        trace(2, 0, "hadr_convert", "open %s", DATAWORK);
        return;
    }
    s_setopt(out, SO_DELDEATH);
    bool ok = true;
    hadr2_t o;
    // Each record keeps its number, because the next links are copied unchanged and the hash file
    // is not rewritten here. The failing read at the end of the file ends the loop normally.
    for (uint32_t n = 0; ok && n <= HADRMAX && pf_readat(in, &o, sizeof o, (uint64_t)n * sizeof o); n++) {
        hadr_t r{};
        // Record 0 is written as zeros whatever the old file held; fields the old format lacks,
        // such as route and quality, stay zero in all records.
        if (n) {
            r.bulletins = o.bulletins;
            r.usermails = o.usermails;
            copytext(r.address, o.address);
            for (int i = 0; i < 5; i++) {
                copytext(r.neighbour[i], o.neighbour[i]);
                r.count[i] = o.count[i];
                r.delay[i] = o.delay[i];
                r.lastupd[i] = o.lastupd[i];
                r.hops[i] = o.hops[i];
            }
            r.hdate = o.hdate;
            copytext(r.rheader, o.rheader);
            copytext(r.lastbid, o.lastbid);
            copytext(r.lastboard, o.lastboard);
            copytext(r.lastuser, o.lastuser);
            r.next = o.next;
        }
        ok = pf_writeat(out, &r, HADRSIZE, (uint64_t)n * HADRSIZE);
    }
    s_close(in);
    s_close(out);
    // The data file is replaced only after all records were written; on an error it remains as it
    // was.
    if (!ok || file_replace(DATAWORK, DATAFILE)) {
        trace(2, 0, "hadr_convert", "write %s", DATAFILE);
        filedel(DATAWORK);
    }
}

// Changes the quality alone: route and rtime stay, so hadr_route still judges the age by the last
// routing record. A value below 1 or above 32766 takes the route out of use.
void hadr_setquality(const char *call, long quality)
{
    settaskfn("hadr_setquality");
    change(call, [&](hadr_t &r) {
        r.quality = (int32_t)quality;
        return true;
    });
}
