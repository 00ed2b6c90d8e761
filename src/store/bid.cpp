// The BID database (bids2.qvl, bidh2.qvl; layout in store/bid.h): lookup,
// storing, the own-BID generator, the in-reception slots of the sessions,
// BIDLIST and REORG I.
//
// Every operation opens and closes both files itself, so no handle is shared
// between tasks. Records are appended before their slot is written, and a
// sound chain always points to older records, so a damaged chain is found
// exactly: a link that does not go back, or an index past the end of the
// file, is a fault. A fault counts as "found" (a message is rather refused
// once than stored twice) and asks for REORG I, or, while a purge or
// reorganisation runs, is counted in `reorgneeded` for the purge to act on.
//
// REORG I builds the new pair under work names and swaps them in with
// `file_replace`; the marker bidswap.$$$ is present while the two renames run,
// so that `bidinit` can refill a hash file that no longer fits its records.
#include "store/bid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "users/user.h"

int bidswap_crash;

namespace {
const char LIVEBID[] = "bids2.qvl";
const char LIVEHASH[] = "bidh2.qvl";
// The pair of REORG X's scan, and the pair an older program set aside for it.
const char SCANBID[] = "bidsx.$$$";
const char SCANHASH[] = "bidhx.$$$";
const char ASIDEBID[] = "bids2.reo";
const char ASIDEHASH[] = "bidh2.reo";
// The pair in use: the live one, or the scan pair while REORG X runs.
const char *bidfile = LIVEBID;
const char *hashfile = LIVEHASH;
const char BIDWORK[] = "bids2.$$$";
const char HASHWORK[] = "bidh2.$$$";
const char SWAPMARK[] = "bidswap.$$$";

constexpr int CHUNK = 240;              // records read at a time by the long scans

constexpr int BIDS_A_DAY = 46656;       // three base-36 digits of the own-BID counter
int bidcounter = -1;                    // own-BID counter held in memory, -1 not loaded
int bidday = -1;                        // day of month the counter belongs to
int bidusedup = -1;                     // day of month whose own BIDs are all taken, -1 none
uint32_t reorgslots[BIDHASH_SLOTS];     // the new hash table while REORG I runs

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

uint32_t fdsize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (uint32_t)st.st_size : 0;
}

bool read_rec(int fd, uint32_t n, bidrec *r) { return pread(fd, r, BIDRECSIZE, (off_t)n * BIDRECSIZE) == BIDRECSIZE; }

bool write_rec(int fd, uint32_t n, const bidrec *r)
{
    return pwrite(fd, r, BIDRECSIZE, (off_t)n * BIDRECSIZE) == BIDRECSIZE;
}

bool read_slot(int fd, uint16_t slot, uint32_t *v) { return pread(fd, v, 4, (off_t)slot * 4) == 4; }

bool write_slot(int fd, uint16_t slot, uint32_t v) { return pwrite(fd, &v, 4, (off_t)slot * 4) == 4; }

// A BID or reference as stored: upper case, cut to `max` characters.
void normal(const char *in, char *out, int max)
{
    snprintf(out, (size_t)max + 1, "%s", in ? in : "");
    strupr_ascii(out);
}

// A record's text field as a terminated string (out: size + 1 bytes).
void fieldtext(const char *field, size_t size, char *out)
{
    size_t n = strnlen(field, size);
    memcpy(out, field, n);
    out[n] = 0;
}

// Record 0 holds the own-BID counter at bytes 28-29.
uint16_t header_counter(const bidrec &h)
{
    uint16_t v;
    memcpy(&v, (const char *)&h + BIDLASTBID, 2);
    return v;
}

void set_header_counter(bidrec &h, uint16_t v) { memcpy((char *)&h + BIDLASTBID, &v, 2); }

// The pair of descriptors, held open between operations: a lookup is a few
// record reads, and opening both files for each of them would cost more than
// the lookup. The descriptors belong to no task (no task's end closes them);
// they are used only with positioned reads and writes, so tasks never share a
// file position. Every operation first checks that bids2.qvl is still the
// file they were opened on; when REORG I or REORG X has put other files in
// its place, both are opened afresh.
struct heldpair {
    int rf = -1, hf = -1;
    dev_t dev = 0;
    ino_t ino = 0;
} held;

void pair_drop()
{
    if (held.rf >= 0)
        pf_close(held.rf);
    if (held.hf >= 0)
        pf_close(held.hf);
    held = heldpair{};
}

// Makes both files ready for reading and update and gives the number of
// records. A database that cannot be opened ends the program; a record file
// without its header gets one.
uint32_t pair_open(int &rf, int &hf)
{
    struct stat st;
    bool same = held.rf >= 0 && stat(bidfile, &st) == 0 && st.st_ino == held.ino && st.st_dev == held.dev;
    if (!same) {
        pair_drop();
        held.rf = pf_open(bidfile, PF_RDWRCREATE);
        if (held.rf < 0 || fstat(held.rf, &st) != 0)
            trace(4, 0, "BID-file", "fopen errno=%d %s", errno, bidfile);
        held.hf = pf_open(hashfile, PF_RDWRCREATE);
        if (held.hf < 0)
            trace(4, 0, "BID-hash", "fopen errno=%d %s", errno, hashfile);
        held.dev = st.st_dev;
        held.ino = st.st_ino;
    }
    rf = held.rf;
    hf = held.hf;
    if (st.st_size < (off_t)BIDRECSIZE) {
        bidrec zero{};
        write_rec(rf, 0, &zero);
        return 1;
    }
    return (uint32_t)(st.st_size / BIDRECSIZE);
}

// A damaged database: count it while a purge or reorganisation runs (it acts
// on the count when it ends), else start REORG I.
void mark_rebuild()
{
    if (lock_test("purgereorg"))
        reorgneeded++;
    else
        newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, "i");
}

enum walkresult { W_END, W_HIT, W_BROKEN, W_UNREADABLE };

// Follows a chain from its head: calls visit(index, record) for each record
// until it returns true (a hit). Links must go back to older records.
template <class F> walkresult walk(int rf, uint32_t nrec, uint32_t head, F visit)
{
    bidrec r;
    for (uint32_t n = head; n;) {
        if (n >= nrec)
            return W_BROKEN;
        if (!read_rec(rf, n, &r))
            return W_UNREADABLE;
        if (visit(n, r))
            return W_HIT;
        if (r.next >= n)
            return W_BROKEN;
        n = r.next;
    }
    return W_END;
}

char foundref[BIDREFLEN + 1];

// Lookup, with an optional new reference; see bidnewfilename.
const char *lookup(const char *bidtext, const char *newref)
{
    char bid[BIDLEN + 1];
    normal(bidtext, bid, BIDLEN);
    if (!bid[0])
        return nullptr;
    char ref[BIDREFLEN + 1] = "";
    if (newref) {
        if (strlen(newref) > BIDREFLEN)
            trace(2, 0, "bidnewfilename", "file %s", newref);
        normal(newref, ref, BIDREFLEN);
    }
    // No wait may fall between opening and the last use of the descriptors.
    int rf, hf;
    uint32_t nrec = pair_open(rf, hf);
    uint32_t head;
    if (!read_slot(hf, strcrc(bid), &head)) {
        trace(2, 0, "bidnewfilename", "hash %s", bid);
        return nullptr;
    }
    uint32_t at = 0;
    bidrec hit{};
    walkresult w = walk(rf, nrec, head, [&](uint32_t n, const bidrec &r) {
        if (strncmp(r.bid, bid, sizeof r.bid) != 0)
            return false;
        at = n;
        hit = r;
        return true;
    });
    if (w == W_HIT && newref) {
        memset(hit.file, 0, sizeof hit.file);
        memcpy(hit.file, ref, strlen(ref));
        write_rec(rf, at, &hit);
    }
    switch (w) {
    case W_HIT:
        fieldtext(hit.file, BIDREFLEN, foundref);
        return foundref;
    case W_END:
        return nullptr;
    case W_BROKEN:
        trace(2, 0, "bidnewfilename", "loop");
        mark_rebuild();
        foundref[0] = 0;
        return foundref;
    case W_UNREADABLE:
        break;
    }
    mark_rebuild();
    trace(3, 0, "bidnewfilename", "fread %s", bid);
    foundref[0] = 0;
    return foundref;
}

// Refills a hash file from the records, so that every slot names the newest
// record of its hash and every record links to the one before it.
void refill_hash(int rf, int hf)
{
    std::vector<uint32_t> slots(BIDHASH_SLOTS, 0);
    uint32_t nrec = fdsize(rf) / BIDRECSIZE;
    unsigned long relinked = 0;
    bidrec buf[CHUNK];
    for (uint32_t first = 1; first < nrec; first += CHUNK) {
        uint32_t cnt = nrec - first < (uint32_t)CHUNK ? nrec - first : (uint32_t)CHUNK;
        if (pread(rf, buf, (size_t)cnt * BIDRECSIZE, (off_t)first * BIDRECSIZE) != (ssize_t)(cnt * BIDRECSIZE))
            break;
        for (uint32_t i = 0; i < cnt; i++) {
            bidrec &r = buf[i];
            if (!memchr(r.bid, 0, sizeof r.bid) || !r.bid[0])
                continue;
            uint16_t h = strcrc(r.bid);
            if (r.next != slots[h]) {
                r.next = slots[h];
                write_rec(rf, first + i, &r);
                relinked++;
            }
            slots[h] = first + i;
        }
    }
    if (ftruncate(hf, 0) != 0 || pwrite(hf, slots.data(), BIDHASH_SIZE, 0) != (ssize_t)BIDHASH_SIZE)
        trace(2, 0, "bidinit", "fwrite %s", hashfile);
    trace(2, 0, "bidinit", "%s rebuilt, %lu records, %lu relinked", hashfile, (unsigned long)(nrec - 1), relinked);
}

// "Found: ..." from line 1 of a message file: "TO < FROM [~FWD] @AT ... |T...".
// Returns false when the file or its header line cannot be read.
bool read_head(const char *path, char *type, char *from, char *to, char *at)
{
    FILE *f = s_fopen(path, "srt");
    if (!f)
        return false;
    char line[200];
    bool ok = fgets(line, sizeof line, f) != nullptr;
    s_fclose(f);
    if (!ok)
        return false;
    const char *bar = strchr(line, '|');
    const char *lt = strstr(line, " < ");
    const char *amp = strstr(line, " @");
    if (!bar || !lt || !amp || bar[1] < ' ')
        return false;
    *type = bar[1];
    snprintf(to, 9, "%.*s", (int)(lt - line), line);
    const char *fp = lt + 3;
    size_t fl = strcspn(fp, " ");
    snprintf(from, 7, "%.*s", (int)fl, fp);
    const char *ap = amp + 2;
    size_t al = strcspn(ap, " ");
    snprintf(at, 40, "%.*s", (int)al, ap);
    return true;
}
} // namespace

// --- opening ---------------------------------------------------------------------

void bidinit(int start)
{
    settaskfn("bidinit");
    if (start) {
        newbid_reset();
        bid_scanpair(0);
        // A pair set aside by an older program's REORG X that never ended is
        // the real database: it goes back in place of the scan's pair, which
        // is thrown away (no backup of it is kept). A crash in between leaves
        // the pair set aside, and the next start puts it back again.
        for (auto [aside, live] : {std::pair{ASIDEBID, LIVEBID}, std::pair{ASIDEHASH, LIVEHASH}})
            if (exists(aside)) {
                trace(1, 0, "bidinit", "%s put back", aside);
                if (file_replace(aside, live, FR_NOBAK))
                    trace(2, 0, "bidinit", "rename %s errno=%d", aside, errno);
            }
    }
    bool swapleft = exists(SWAPMARK);
    int rf = s_open(bidfile, "sr+b");
    if (rf < 0)
        trace(4, 0, "bidinit", "fopen bidf errno=%d %s", errno, bidfile);
    uint32_t size = fdsize(rf);
    bool fresh = size < BIDRECSIZE;
    if (fresh) {
        bidrec zero{};
        if (ftruncate(rf, 0) != 0 || !write_rec(rf, 0, &zero))
            trace(4, 0, "bidinit", "fopen bidf errno=%d %s", errno, bidfile);
        unlink(hashfile);
    } else if (size % BIDRECSIZE) {
        // A record cut short by a crash: whole records only.
        trace(2, 0, "bidinit", "%s: %u stray bytes cut", bidfile, (unsigned)(size % BIDRECSIZE));
        if (ftruncate(rf, size - size % BIDRECSIZE) != 0)
            trace(2, 0, "bidinit", "truncate errno=%d", errno);
    }
    int hf = s_open(hashfile, "sr+b");
    if (hf < 0)
        trace(4, 0, "bidinit", "fopen bidhf errno=%d %s", errno, hashfile);
    uint32_t hsize = fdsize(hf);
    if (hsize == 0 && fresh)
        hashinit(hf, 2 * BIDHASH_SLOTS);
    else if (hsize != BIDHASH_SIZE || swapleft)
        refill_hash(rf, hf);
    fsync(rf);
    fsync(hf);
    s_close(rf);
    s_close(hf);
    pair_drop();
    if (swapleft) {
        unlink(BIDWORK);
        unlink(HASHWORK);
        unlink(SWAPMARK);
    }
}

void bid_scanpair(int on)
{
    settaskfn("bid_scanpair");
    pair_drop();
    unlink(SCANBID);
    unlink(SCANHASH);
    bidfile = on ? SCANBID : LIVEBID;
    hashfile = on ? SCANHASH : LIVEHASH;
    newbid_reset();
    if (on)
        bidinit(0);
}

// --- lookup and storing ------------------------------------------------------------

const char *bidseek(const char *bid) { return lookup(bid, nullptr); }

const char *bidnewfilename(const char *bid, const char *newref) { return lookup(bid, newref); }

int bidrein(const char *bidtext, const char *reftext)
{
    settaskfn("bidrein");
    if (!bidtext || !bidtext[0])
        return 0;
    if (strlen(bidtext) > BIDLEN)
        trace(2, 0, "bidrein", "BID %s too long", bidtext);
    if (reftext && strlen(reftext) > BIDREFLEN)
        trace(2, 0, "bidrein", "filename %s too long", reftext);
    bidrec r{};
    char bid[BIDLEN + 1], ref[BIDREFLEN + 1];
    normal(bidtext, bid, BIDLEN);
    normal(reftext, ref, BIDREFLEN);
    memcpy(r.bid, bid, strlen(bid));
    memcpy(r.file, ref, strlen(ref));
    int rf, hf;
    uint32_t n = pair_open(rf, hf);
    uint16_t slot = strcrc(bid);
    uint32_t head;
    r.next = read_slot(hf, slot, &head) ? head : 0;
    // The record first, then the slot: a crash in between leaves an unlinked
    // record at the end, never a slot pointing past it.
    // A record that is not written whole and linked (a full disk) is taken
    // back: the BID is not recorded.
    bool ok = write_rec(rf, n, &r);
    if (!ok)
        trace(2, 0, "bidrein", "fwrite $%s errno=%d %s", bid, errno, strerror(errno));
    else if (!(ok = write_slot(hf, slot, n)))
        trace(2, 0, "BID-upd", "fwrite $%s errno=%d %s", bid, errno, strerror(errno));
    if (!ok) {
        if (ftruncate(rf, (off_t)n * BIDRECSIZE) != 0)
            trace(2, 0, "bidrein", "truncate errno=%d", errno);
        return 0;
    }
    if (n + 1 > cfg.maxbids + 10000) {
        trace(1, 0, "bidrein", "maxbids");
        if (!lock_test("purgereorg"))
            newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, "i");
    }
    return 1;
}

uint32_t bidcount() { return filesize(bidfile) / BIDRECSIZE; }

// --- own BIDs ------------------------------------------------------------------------

void newbid_reset()
{
    bidcounter = -1;
    bidday = -1;
    bidusedup = -1;
}

const char *newbid()
{
    settaskfn("newbid");
    static char bid[BIDLEN + 1];
    struct tm tm = ltime(now_utc() + local_offset());
    if (bidcounter < 0) {
        int rf, hf;
        pair_open(rf, hf);
        bidrec h{};
        read_rec(rf, 0, &h);
        bidcounter = header_counter(h);
        bidday = tm.tm_mday;
    }
    if (tm.tm_mday != bidday) {
        bidcounter = cfg.bidoffset * 10368;
        bidday = tm.tm_mday;
        bidusedup = -1;
    }
    // Every value of the day is in the database: no BID until the day
    // changes. The caller gets an empty BID and refuses the message for now.
    if (bidusedup == tm.tm_mday) {
        bid[0] = 0;
        return bid;
    }
    char call[7] = "______";
    memcpy(call, cfg.boxcall, strnlen(cfg.boxcall, 6));
    // The counter is drawn in memory before any lookup can switch tasks, so
    // two tasks never draw the same value. One round through all values of
    // the day at most: then they are all taken.
    int tries = 0;
    do {
        if (++tries > BIDS_A_DAY) {
            bidusedup = tm.tm_mday;
            trace(2, 0, "newbid", "all %d own BIDs of the day are taken", BIDS_A_DAY);
            bid[0] = 0;
            return bid;
        }
        if (++bidcounter >= BIDS_A_DAY)
            bidcounter = 0;
        snprintf(bid, sizeof bid, "%c%1X%c%s%c%c%c", digit36(tm.tm_mday), (unsigned)(tm.tm_mon + 1) & 0xF,
                 digit36(tm.tm_year + 1900 - 1990), call, digit36(bidcounter / 1296), digit36(bidcounter / 36 % 36),
                 digit36(bidcounter % 36));
    } while (bidseek(bid));
    int rf, hf;
    pair_open(rf, hf);
    bidrec h{};
    read_rec(rf, 0, &h);
    set_header_counter(h, (uint16_t)bidcounter);
    write_rec(rf, 0, &h);
    return bid;
}

// --- BIDs in reception -----------------------------------------------------------------

void bidtmpset(const char *bid, int slot)
{
    if (cursession && slot >= 0 && slot < BIDTMP_SLOTS)
        normal(bid, cursession->bidtmp[slot], BIDLEN);
}

void bidtmpclear(int slot)
{
    if (cursession && slot >= 0 && slot < BIDTMP_SLOTS)
        cursession->bidtmp[slot][0] = 0;
}

namespace {
session_t *session_of(int id) { return tasktab[id] && (tasktab[id]->flags & TF_SESSION) ? tasktab[id]->session : nullptr; }
} // namespace

int bidintmp(const char *bidtext)
{
    char bid[BIDLEN + 1];
    normal(bidtext, bid, BIDLEN);
    if (!bid[0])
        return 0;
    for (int id = 0; id < MAXTASKS; id++)
        if (session_t *s = session_of(id))
            for (auto &slot : s->bidtmp)
                if (!strncmp(slot, bid, sizeof slot))
                    return 1;
    return 0;
}

// --- BIDLIST -----------------------------------------------------------------------------

void bidshowtmp(const char *pattern)
{
    settaskfn("bidshowtmp");
    putf("Incoming BIDs:\n");
    for (int id = 0; id < MAXTASKS; id++) {
        session_t *s = session_of(id);
        if (!s)
            continue;
        int shown = 0;
        for (auto &slot : s->bidtmp) {
            char bid[BIDLEN + 1];
            fieldtext(slot, BIDLEN, bid);
            if (!bid[0] || !stristr(bid, pattern ? pattern : ""))
                continue;
            if (!shown)
                putf("\n%-6s: ", s->call);
            else
                putf("\n        ");
            putf("$%-12s", bid);
            if (!shown)
                putf(" (%c %-6s > %-8s @ %.22s)", s->type ? s->type : ' ', s->from, s->to, s->at);
            shown++;
        }
    }
    putf("\n");
}

void bidshowhash(const char *bidtext)
{
    settaskfn("bidshowhash");
    char bid[BIDLEN + 1];
    normal(bidtext, bid, BIDLEN);
    uint16_t slot = strcrc(bid);
    putf("Hashcode=%04X\n", slot);
    if (bidintmp(bid))
        putf("BID in TMP buffer.\n");
    int rf, hf;
    uint32_t nrec = pair_open(rf, hf);
    uint32_t head = 0;
    read_slot(hf, slot, &head);
    std::vector<std::string> lines;
    walk(rf, nrec, head, [&](uint32_t n, const bidrec &r) {
        char b[BIDLEN + 2], f[BIDREFLEN + 2], line[80];
        fieldtext(r.bid, sizeof r.bid, b);
        fieldtext(r.file, sizeof r.file, f);
        snprintf(line, sizeof line, "%-6lu%17s:%-12s --> %lu\n", (unsigned long)n, f, b, (unsigned long)r.next);
        lines.push_back(line);
        return false;
    });
    for (auto &l : lines)
        putf("%s", l.c_str());
}

namespace {
// The whole database, or the records whose BID or reference holds the filter.
void bidlist(const char *filter, bool onlylinked, bool countonly)
{
    int rf = s_open(bidfile, "lrb");
    if (rf < 0) {
        trace(2, 0, "mbbid", "fopen errno=%d %s", errno, bidfile);
        return;
    }
    uint32_t nrec = fdsize(rf) / BIDRECSIZE;
    bidrec h{};
    read_rec(rf, 0, &h);
    putf("Filesize=%lu lastbid=%u\n", (unsigned long)nrec, (unsigned)header_counter(h));
    long matches = 0;
    bidrec buf[CHUNK];   // the task's own: printing may let other tasks run
    for (uint32_t first = 1; first < nrec; first += CHUNK) {
        waitevent(EV_TURN);
        if (stopcheck())
            break;
        uint32_t cnt = nrec - first < (uint32_t)CHUNK ? nrec - first : (uint32_t)CHUNK;
        ssize_t got = pread(rf, buf, (size_t)cnt * BIDRECSIZE, (off_t)first * BIDRECSIZE);
        if (got < 0)
            break;
        cnt = (uint32_t)got / BIDRECSIZE;
        for (uint32_t i = 0; i < cnt; i++) {
            const bidrec &r = buf[i];
            char b[BIDLEN + 2], f[BIDREFLEN + 2];
            fieldtext(r.bid, sizeof r.bid, b);
            fieldtext(r.file, sizeof r.file, f);
            if (*filter && !stristr(b, filter) && !stristr(f, filter))
                continue;
            if (onlylinked && !r.next)
                continue;
            matches++;
            if (countonly)
                continue;
            putf("%-6lu%17s:%-12s", (unsigned long)(first + i), f, b);
            bidrec s{};
            if (r.next) {
                char sb[BIDLEN + 2] = "";
                if (r.next < nrec && read_rec(rf, r.next, &s))
                    fieldtext(s.bid, sizeof s.bid, sb);
                putf(" --> %ld (%s) %ld", (long)r.next, sb, (long)r.next);
            }
            putf("\n");
        }
        if (cnt < CHUNK)
            break;
    }
    s_close(rf);
    put_ms<64>(matches);
}

bool opt(uint32_t set, char letter) { return (set >> (letter - 'A')) & 1; }
} // namespace

void mbbid(char *arg)
{
    settaskfn("mbbid");
    parse_opts(arg);
    uint32_t o = cursession ? cursession->optset : 0;
    char word[21];
    get_word(arg, word, 20);
    strupr_ascii(word);
    if (opt(o, 'F')) {
        const char *found = bidseek(word);
        if (!found) {
            put_ms<63>();
            return;
        }
        char ref[BIDREFLEN + 1], path[60] = "";
        snprintf(ref, sizeof ref, "%s", found);
        if (cursession && setfullpath(ref))
            snprintf(path, sizeof path, "%s", cursession->mailpath);
        putf("%s -> %s -> %s\n", word, ref, path);
        char type, from[7], to[9], at[40];
        if (path[0] && read_head(path, &type, from, to, at))
            putf("Found: %c %-6s > %-8s @ %.22s\n", type, from, to, at);
    } else if (opt(o, 'I'))
        bidshowtmp(word);
    else if (opt(o, 'H'))
        bidshowhash(word);
    else if (opt(o, 'S')) {
        if (word[0] && !bidseek(word) && cursession && cursession->sysop)
            bidrein(word, "DUMMY");
    } else
        bidlist(word, opt(o, 'K'), opt(o, 'C'));
}

// --- REORG I -----------------------------------------------------------------------

namespace {
bool texts_ok(const char *field, size_t size, size_t minlen, unsigned char top)
{
    const char *end = (const char *)memchr(field, 0, size);
    if (!end || (size_t)(end - field) < minlen)
        return false;
    for (const char *p = field; p < end; p++)
        if ((unsigned char)*p < 33 || (unsigned char)*p > top)
            return false;
    return true;
}

// Puts the new pair in place of the old. The marker tells a later start that
// the two renames may not both have happened; between them no other task
// runs, so none finds the new records beside the old hash.
void swap_pair()
{
    int m = s_open(SWAPMARK, "swb");
    if (m >= 0) {
        fsync(m);
        s_close(m);
    }
    t_lock();
    if (file_replace(BIDWORK, bidfile))
        trace(2, 0, "reorg", "rename %s errno=%d", BIDWORK, errno);
    if (bidswap_crash) {
        t_unlock(0);
        return;
    }
    if (file_replace(HASHWORK, hashfile))
        trace(2, 0, "reorg", "rename %s errno=%d", HASHWORK, errno);
    t_unlock(0);
    unlink(SWAPMARK);
    pair_drop();
}
} // namespace

void reorgbid()
{
    settaskfn("reorgbid");
    if (!lock_set("sendlock"))
        return;
    trace(1, 0, "reorg", "bidlist");
    settaskcmd("BID-Reorg");
    filedel(BIDWORK);
    filedel(HASHWORK);
    if (disk_short(filesize(bidfile))) {
        trace(2, 0, "reorg", "disk full");
        lock_clr("sendlock");
        return;
    }
    int src = s_open(bidfile, "lrb");
    FILE *out = s_fopen(BIDWORK, "lwb");
    int hout = s_open(HASHWORK, "lwb");
    if (src < 0 || !out || hout < 0) {
        trace(2, 0, "reorg", "fopen errno=%d", errno);
        if (src >= 0)
            s_close(src);
        if (out)
            s_fclose(out);
        if (hout >= 0)
            s_close(hout);
        lock_clr("sendlock");
        return;
    }
    s_fsetopt(out, SO_DELDEATH);
    s_setopt(hout, SO_DELDEATH);
    setvbuf(out, nullptr, _IOFBF, 8192);
    memset(reorgslots, 0, sizeof reorgslots);
    bidrec r{};
    read_rec(src, 0, &r);
    fwrite(&r, BIDRECSIZE, 1, out);

    uint32_t n = fdsize(src) / BIDRECSIZE;
    uint32_t first = n > cfg.maxbids ? n - cfg.maxbids : 1;
    uint32_t newcount = 1;
    unsigned berr = 0, ferr = 0;
    bool wrote = true;
    // Records stored meanwhile are copied too: the end is read again as the
    // copy reaches it, and once more right before the swap.
    auto copy_one = [&](uint32_t i, const bidrec &rec) {
        bool bidok = texts_ok(rec.bid, sizeof rec.bid, 1, 128);
        if (!bidok || !texts_ok(rec.file, sizeof rec.file, 3, 127)) {
            if (berr + ferr < 20) {
                char b[BIDLEN + 2], f[BIDREFLEN + 2];
                fieldtext(rec.bid, sizeof rec.bid, b);
                fieldtext(rec.file, sizeof rec.file, f);
                trace(0, 0, "reorg", "er:%1.20s:%1.20s", b, f);
            }
            (bidok ? ferr : berr)++;
            return;
        }
        bidrec c{};
        memcpy(c.bid, rec.bid, strlen(rec.bid));
        memcpy(c.file, rec.file, strlen(rec.file));
        uint16_t h = strcrc(c.bid);
        c.next = reorgslots[h];
        reorgslots[h] = newcount++;
        wrote = wrote && fwrite(&c, BIDRECSIZE, 1, out) == 1;
        if (i % 10000 == 0) {
            char text[60];
            snprintf(text, sizeof text, "BID %lu/%lu:%s", (unsigned long)i, (unsigned long)(n - 1), c.bid);
            settaskcmd(text);
            trace(0, 0, "reorg", "%s", text);
        }
    };
    uint32_t i = first;
    for (;; i++) {
        if (i >= n && (n = fdsize(src) / BIDRECSIZE) <= i)
            break;
        waitevent(EV_TURN);
        if (!read_rec(src, i, &r))
            break;
        copy_one(i, r);
    }
    for (n = fdsize(src) / BIDRECSIZE; i < n && read_rec(src, i, &r); i++)
        copy_one(i, r);
    // The counter as it stands now: newbid may have written it meanwhile.
    bidrec head{};
    read_rec(src, 0, &head);
    s_close(src);
    wrote = wrote && fseek(out, 0, SEEK_SET) == 0 && fwrite(&head, BIDRECSIZE, 1, out) == 1 && fflush(out) == 0;
    wrote = wrote && pwrite(hout, reorgslots, BIDHASH_SIZE, 0) == (ssize_t)BIDHASH_SIZE;
    trace(1, 0, "reorg", "%lu bids, %u/%u errors", (unsigned long)(newcount - 1), berr, ferr);
    s_fclose(out);
    s_close(hout);
    if (wrote)
        swap_pair();
    else {
        trace(2, 0, "reorg", "fwrite errno=%d", errno);
        filedel(BIDWORK);
        filedel(HASHWORK);
    }
    lock_clr("sendlock");
}
