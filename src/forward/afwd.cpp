// Automatic routes: the routing decision's last resort (`autofwd`) over the
// tables of afwd.qvl (`autofile`) and the neighbour statistics of the
// home-address table (`autohadr`, `afwd_neighbour`); the generation of
// afwd.qvl from the table (`afwdlist`: scan, sort, fold, write) and its load
// (`initafwdlist`). See forward/afwd.h for the files.
//
// The tables live in task memory under '*' tags. A load fills work copies
// (its printing may wait for the link) and puts them in force in one step
// without a task switch, so no task ever routes with half a table.
#include "forward/afwd.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "console/window.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"

afpentry *afp;
char *ads;
int16_t afpcount;

namespace {
const char AFWDFILE[] = "afwd.qvl";
const char AFWDWORK[] = "afwd.$$$";
const char SCANFILE[] = "temp/afwd1.tmp";
constexpr int LINEMAX = 80;         // characters of a line read from afwd.qvl or the scratch file
constexpr int WRAP = 40;            // an address line of afwd.qvl ends before it passes this
static_assert(afwdentries::PERBLOCK * sizeof(afwdentry) <= 65535, "one block per task-memory allocation");
static_assert(afwdentries::PERBLOCK * afwdentries::MAXBLOCKS > HADRMAX, "room for every record");

// Whatever the calling task has to be told: only a logged-in session.
bool to_session() { return cursession && cursession->call[0]; }

bool ends_with(const char *text, const char *tail)
{
    size_t a = strlen(text), b = strlen(tail);
    return b <= a && !strcmp(text + a - b, tail);
}

bool begins(const char *text, const char *head) { return !strncmp(text, head, strlen(head)); }

// One line of at most LINEMAX characters (the rest of a longer one is
// dropped) without its line end into buf (LINEMAX + 1 bytes); false at the end.
bool read_line(FILE *f, char *buf)
{
    int c;
    size_t n = 0;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (n < (size_t)LINEMAX)
            buf[n++] = (char)c;
    }
    if (n && buf[n - 1] == '\r')
        n--;
    buf[n] = 0;
    return any;
}

void cannot_open(const char *fn, const char *name)
{
    trace(2, 0, fn, "cannot open %s", name);
    put_ms<172>(name);
}

// A text about a full table: traced, and told to a user session.
template <int N> void report_full()
{
    trace(2, 0, "initafwdlist", "%s", ms_log<N>().c_str());
    if (to_session())
        put_ms<N>();
}

// --- the tables of afwd.qvl ----------------------------------------------------------

struct tables {
    afpentry *afp = nullptr;
    char *ads = nullptr;
    int16_t count = 0;
    int pos = 0;        // where the last partner's next word goes (its NUL is there)
};

// Appends a word with its blank to the last partner's list; false when ads is full.
bool add_word(tables &t, const char *word)
{
    int n = (int)strlen(word);
    if (t.pos + 1 + n + 1 >= ADSLEN)
        return false;
    memcpy(t.ads + t.pos, word, (size_t)n);
    t.ads[t.pos + n] = ' ';
    t.pos += n + 1;
    t.ads[t.pos] = 0;
    return true;
}

// A new partner whose list starts behind the last one; false when ads has
// no room left even for its end.
bool add_partner(tables &t, const char *call)
{
    int start = t.count ? t.pos + 1 : 0;
    if (start >= ADSLEN)
        return false;
    afpentry &p = t.afp[t.count++];
    setfield(p.call, call);
    p.list = (uint16_t)start;
    t.pos = start;
    t.ads[start] = 0;
    return true;
}

// Reads afwd.qvl into t: 0, or the number of the line in error.
int load_file(FILE *f, tables &t)
{
    char buf[LINEMAX + 1];
    int lineno = 0;
    while (read_line(f, buf)) {
        lineno++;
        buf[strcspn(buf, ";")] = 0;
        if (strlen(buf) <= 3)
            continue;
        bool more = buf[0] == ' ';
        strupr_ascii(buf);
        uint8_t off[MAXWORDS + 1];
        int nw = split_words(buf, off);
        if (more) {
            if (!t.count)
                return lineno;
            for (int i = 0; i < nw; i++) {
                char *w = buf + off[i];
                if (strlen(w) > (size_t)AFWDWORD)
                    w[AFWDWORD] = 0;
                if (!add_word(t, w)) {
                    report_full<186>();
                    break;
                }
            }
            continue;
        }
        if (!nw)
            continue;
        const char *call = buf + off[0];
        if (strlen(call) > 6)
            return lineno;
        if (t.count == AFWDPARTNERS - 1) {
            report_full<187>();
            break;
        }
        if (!add_partner(t, call)) {
            report_full<186>();
            break;
        }
    }
    return 0;
}

void free_tables(tables &t)
{
    if (t.afp)
        t_free(t.afp);
    if (t.ads)
        t_free(t.ads);
    t = tables{};
}

// Puts t in force. No task switch from the first copy to the count.
void in_force(const tables &t)
{
    if (!afp)
        afp = (afpentry *)t_malloc(sizeof(afpentry) * AFWDPARTNERS, "*afp");
    if (!ads)
        ads = (char *)t_malloc(ADSLEN, "*ads");
    if (!afp || !ads) {
        trace(3, 0, "initafwdlist", "out of memory");
        return;
    }
    memcpy(afp, t.afp, sizeof(afpentry) * AFWDPARTNERS);
    memcpy(ads, t.ads, ADSLEN);
    afpcount = t.count;
}

// No tables at all: the automatic router is off.
void drop_tables()
{
    if (afp)
        t_free(afp);
    if (ads)
        t_free(ads);
    afp = nullptr;
    ads = nullptr;
    afpcount = 0;
}

// --- the home-address table ----------------------------------------------------------

// A partner with option C takes only a plain call from a plain sender.
bool plain_calls(const char *address)
{
    char a[8];
    if (strlen(address) > 6)
        return false;
    snprintf(a, sizeof a, "%s", address);
    if (!call_ok(a))
        return false;
    if (cursession && cursession->from[0]) {
        char f[8];
        snprintf(f, sizeof f, "%.7s", cursession->from);
        return call_ok(f) != 0;
    }
    return true;
}

// What AUTOPATH -A shows of a box's record.
void show_entry(const hadr_t &r, int chosen)
{
    putf("Forward data from HADR-entry:\n");
    putf("H-Addr     : %s\n", r.address);
    putf("R-Header   : %s\n", r.rheader);
    putf("Last BID   : %s\n", r.lastbid);
    putf("Last Board : %s\n", r.lastboard);
    putf("Last User  : %s\n", r.lastuser);
    hadr_boxlines(r);
    putf("Bulletins  : %ld\n", (long)r.bulletins);
    putf("Usermails  : %ld\n", (long)r.usermails);
    hadr_slotlines(r, chosen, true);
    putf("\n");
}

// --- generation -------------------------------------------------------------------------

// Writes the folded entries to afwd.qvl through its work file: per partner,
// in the order of its first entry, its call and its addresses. The calls of
// the entries are used up. False (the old file kept) on any failure.
bool write_afwd(afwdentries &e, uint32_t d)
{
    FILE *f = s_fopen(AFWDWORK, "lwt");
    if (!f)
        return false;
    s_fsetopt(f, SO_DELDEATH);
    fprintf(f, "; Quorvel AutoFwd File !!! DO NOT EDIT !!!\n");
    fprintf(f, "; This file is generated automatically. (use %s for manual editing!)\n", "fwd.qvl");
    for (uint32_t j = 0; j < d; j++) {
        if (!e[j].call[0])
            continue;
        char call[7];
        setfield(call, e[j].call);
        fprintf(f, "%s\n", call);
        int col = 0;
        for (uint32_t k = j; k < d; k++) {
            if (strcmp(e[k].call, call))
                continue;
            char a[40];
            afwd_reverse(e[k].addr, a);
            int w = (int)strlen(a) + 1;
            if (col && col + w > WRAP) {
                fputc('\n', f);
                col = 0;
            }
            fprintf(f, " %s", a);
            col += w;
            e[k].call[0] = 0;
        }
        if (col)
            fputc('\n', f);
        waitevent(EV_TURN);
    }
    bool ok = !ferror(f);
    if (s_fclose(f))
        ok = false;
    if (ok && file_replace(AFWDWORK, AFWDFILE))
        ok = false;
    if (!ok)
        filedel(AFWDWORK);
    return ok;
}
} // namespace

// --- scratch entries ------------------------------------------------------------------------

bool afwdentries::take(uint32_t n)
{
    release();
    uint32_t need = (n + PERBLOCK - 1) / PERBLOCK;
    if (need > MAXBLOCKS)
        return false;
    for (uint32_t b = 0; b < need; b++) {
        uint32_t count = b + 1 < need ? PERBLOCK : n - b * PERBLOCK;
        block[b] = (afwdentry *)t_malloc((uint16_t)(count * sizeof(afwdentry)), "hadr");
        if (!block[b]) {
            release();
            return false;
        }
        blocks = b + 1;
    }
    return true;
}

void afwdentries::release()
{
    for (uint32_t b = 0; b < blocks; b++) {
        t_free(block[b]);
        block[b] = nullptr;
    }
    blocks = 0;
}

// --- routing -----------------------------------------------------------------------------------

int afwd_neighbour(const char *address, const hadr_t &r)
{
    uint32_t now = now_utc();
    uint32_t span = (uint32_t)(uint16_t)cfg.autofwdtime * 86400u;
    uint32_t limit = now > span ? now - span : 0;
    int besthops = 1000;
    uint32_t bound = now, bestupd = 0;
    int choice = -1;
    for (int i = 0; i < HADRSLOTS; i++) {
        const char *n = r.neighbour[i];
        if (!n[0] || !memchr(n, 0, sizeof r.neighbour[i]))
            continue;
        int16_t idx = fwdidx(n);
        if (idx < 0 || r.count[i] <= 2 || r.lastupd[i] <= limit || r.delay[i] >= bound)
            continue;
        if (!(r.hops[i] < besthops || (r.hops[i] == besthops && r.lastupd[i] > bestupd)))
            continue;
        if (address && (fp[idx].options & fwdopt('C')) && !plain_calls(address))
            continue;
        bestupd = r.lastupd[i];
        bound = r.delay[i] > UINT32_MAX - 300 ? UINT32_MAX : r.delay[i] + 300;
        besthops = r.hops[i];
        choice = i;
    }
    return choice;
}

int autofile(const char *address, int expand)
{
    settaskfn("autofile");
    if (!afp || !ads)
        return 0;
    char a[40];
    snprintf(a, sizeof a, "%s", address);
    if (expand) {
        expand_hadr(a, 2);
        strip_hadr(a);
    }
    for (int i = 0; i < afpcount && afp[i].call[0]; i++) {
        for (const char *p = ads + afp[i].list; *p;) {
            size_t n = strcspn(p, " ");
            char w[AFWDWORD + 1];
            snprintf(w, sizeof w, "%.*s", (int)n, p);
            p += n;
            while (*p == ' ')
                p++;
            if ((w[0] == '.' || addr_kind(w) == 1) && ends_with(a, w)) {
                if (cursession)
                    setfield(cursession->fwdlist, afp[i].call);
                return 3;
            }
        }
    }
    return 0;
}

int autohadr(const char *address, int verbose)
{
    settaskfn("autohadr");
    hadr_t r;
    if (!hadr_get(address, &r))
        return 0;
    int slot = afwd_neighbour(address, r);
    if (verbose && cursession && (cursession->optset & fwdopt('A')))
        show_entry(r, slot);
    if (slot < 0)
        return 0;
    if (cursession)
        setfield(cursession->fwdlist, r.neighbour[slot]);
    return 3;
}

int autofwd(const char *address, int verbose)
{
    settaskfn("autofwd");
    if (!afp || !ads || !cfg.autofwdtime || !cursession)
        return 0;
    session_t &s = *cursession;
    char text[80];
    snprintf(text, sizeof text, "%s", address ? address : "");
    if (verbose)
        parse_opts(text);
    // The option A of AUTOPATH; in the routing decision the session's options
    // belong to another command and nothing is printed.
    bool all = verbose && (s.optset & fwdopt('A'));
    const char *p = text;
    while (*p == ' ')
        p++;
    char a[40];
    snprintf(a, sizeof a, "%.*s", (int)strcspn(p, " "), p);
    strupr_ascii(a);
    if (!a[0]) {
        if (verbose)
            putf("Syntax: AUTOPATH [<options>] <boxcall>\n");
        return 0;
    }
    int r = autofile(a, verbose);
    if (r == 3 && all)
        putf("Autopath: Found %s in afwd.qvl, using autofwd to %s.\n", a, s.fwdlist);
    if (!r && strcmp(a, cfg.boxcall))
        r = autohadr(a, verbose);
    if (verbose) {
        if (r == 3)
            putf("Autopath: forward %s to %s seems to be possible for autorouter.\n", a, s.fwdlist);
        else
            putf("Autopath: Autorouter found no path for %s\n", a);
    }
    return r;
}

// --- generation ------------------------------------------------------------------------------

bool afwd_validaddr(char *a)
{
    if (!strchr(a, '.'))
        return false;
    for (const char *p = a; *p; p++) {
        char c = *p;
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '#')
            return false;
    }
    char *last = strrchr(a, '.');
    if (!strcmp(last, ".WW")) {
        *last = 0;
        if (!(last = strrchr(a, '.')))
            return false;
    }
    if (!strcmp(last, ".EURO"))
        last[3] = 0;
    int dots = 0;
    for (const char *p = a; *p; p++)
        dots += *p == '.';
    if (dots < 2 || dots > 6)
        return false;
    const char *first = strchr(a, '.');
    last = strrchr(a, '.');
    size_t longest = 0;
    for (const char *p = first + 1; p <= last; p += strcspn(p, ".") + 1) {
        size_t n = strcspn(p, ".");
        if (n > longest)
            longest = n;
    }
    return longest >= 1 && longest <= 7;
}

uint32_t afwdscan()
{
    settaskfn("afwdscan");
    int fd = s_open("hadr4.qvl", "srb");
    if (fd < 0) {
        cannot_open("afwdscan", "hadr4.qvl");
        return 0;
    }
    FILE *out = s_fopen(SCANFILE, "lwt");
    if (!out) {
        s_close(fd);
        cannot_open("afwdscan", SCANFILE);
        return 0;
    }
    uint32_t searched = 0, found = 0;
    bool stopped = false;
    hadr_t r;
    for (uint32_t n = 1; n <= HADRMAX && hadr_read(fd, n, &r); n++) {
        if (r.address[0] && strcasecmp(r.address, cfg.boxaddress)) {
            searched++;
            char a[40];
            setfield(a, r.address);
            int slot = afwd_validaddr(a) ? afwd_neighbour(nullptr, r) : -1;
            if (slot >= 0 && strchr(a, '.')) {
                strip_hadr(a);
                char call[8];
                snprintf(call, sizeof call, "%.*s", (int)strcspn(a, "."), a);
                if (call_ok(call)) {
                    fprintf(out, "%s %s \n", r.neighbour[slot], a);
                    found++;
                }
            }
        }
        if (stopcheck()) {
            stopped = true;
            break;
        }
    }
    s_close(fd);
    bool ok = !ferror(out);
    if (s_fclose(out))
        ok = false;
    putf("%u searched, %u found\n", (unsigned)searched, (unsigned)found);
    if (!ok) {
        trace(2, 0, "afwdscan", "write %s", SCANFILE);
        put_ms<172>(SCANFILE);
        return 0;
    }
    // A scan the user stopped is no picture of the table: nothing is generated from it.
    return stopped ? 0 : found;
}

void afwd_reverse(const char *in, char *out)
{
    size_t len = strnlen(in, 39), start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && in[i] != '.')
            continue;
        memcpy(out + len - i, in + start, i - start);
        if (i < len)
            out[len - i - 1] = '.';
        start = i + 1;
    }
    out[len] = 0;
}

void afwd_sort(afwdentries &e, uint32_t n)
{
    auto less = [&](uint32_t a, uint32_t b) { return strcmp(e[a].addr, e[b].addr) < 0; };
    auto swap = [&](uint32_t a, uint32_t b) {
        afwdentry t = e[a];
        e[a] = e[b];
        e[b] = t;
    };
    auto sift = [&](uint32_t root, uint32_t end) {
        for (uint32_t child; (child = 2 * root + 1) < end; root = child) {
            if (child + 1 < end && less(child, child + 1))
                child++;
            if (!less(root, child))
                return;
            swap(root, child);
        }
    };
    for (uint32_t i = n / 2; i-- > 0;)
        sift(i, n);
    for (uint32_t end = n; end > 1; end--) {
        swap(0, end - 1);
        sift(0, end - 1);
    }
}

// The sorted entries are walked once; a kept or folded entry moves to the
// output position i. An entry folds to the shortest prefix (ending at a '.',
// searched behind the prefix of the last fold that still covers it) such that
// every entry beginning with it goes to the same partner: those after it are
// dropped, and those before it are checked in the output, where they stand
// sorted and unchanged or as folds to longer prefixes of the same partner.
uint32_t process_afwd_data(afwdentries &e, uint32_t n)
{
    char P[40] = "";
    uint32_t i = 0, j = 0;
    while (j < n) {
        if (!(j % 1024))
            waitevent(EV_TURN);
        afwdentry cur = e[j];
        while (P[0] && !begins(cur.addr, P)) {
            char *d = strrchr(P, '.');
            *(d ? d : P) = 0;
        }
        const char *from = cur.addr;
        if (P[0]) {
            from += strlen(P);
            if (*from == '.')
                from++;
        }
        uint32_t next = j + 1;
        for (const char *d = strchr(from, '.'); d; d = strchr(d + 1, '.')) {
            char Q[40];
            size_t ql = (size_t)(d - cur.addr) + 1;
            memcpy(Q, cur.addr, ql);
            Q[ql] = 0;
            bool one = true;
            for (uint32_t b = i; one && b > 0 && begins(e[b - 1].addr, Q); b--)
                one = !strcmp(e[b - 1].call, cur.call);
            uint32_t k = j + 1;
            for (; one && k < n && begins(e[k].addr, Q); k++)
                one = !strcmp(e[k].call, cur.call);
            if (!one)
                continue;
            memcpy(cur.addr, Q, ql + 1);
            memcpy(P, Q, ql - 1);
            P[ql - 1] = 0;
            next = k;
            break;
        }
        e[i++] = cur;
        j = next;
    }
    return i;
}

void afwdlist(char *)
{
    settaskfn("afwdlist");
    if (!hadrlevel || !cfg.autofwdtime)
        return;
    uint32_t n = afwdscan();
    if (!n)
        return;
    afwdentries e;
    if (!e.take(n)) {
        trace(2, 0, "afwdlist", "out of memory");
        putf("not enough memory\n");
        return;
    }
    FILE *f = s_fopen(SCANFILE, "srt");
    if (!f) {
        cannot_open("afwdlist", SCANFILE);
        return;
    }
    uint32_t m = 0;
    char line[LINEMAX + 1];
    while (m < n && read_line(f, line)) {
        char call[8], addr[41];
        get_word(get_word(line, call, 7), addr, 40);
        if (!call[0] || strlen(call) > 6 || !addr[0] || strlen(addr) > 39)
            continue;
        setfield(e[m].call, call);
        afwd_reverse(addr, e[m].addr);
        m++;
    }
    s_fclose(f);
    afwd_sort(e, m);
    uint32_t d = process_afwd_data(e, m);
    if (!write_afwd(e, d)) {
        trace(2, 0, "afwdlist", "cannot write %s", AFWDFILE);
        put_ms<172>(AFWDFILE);
        return;
    }
    e.release();
    initafwdlist();
}

void initafwdlist()
{
    settaskfn("initafwdlist");
    if (!cfg.autofwdtime)
        return;
    tables t;
    t.afp = (afpentry *)t_malloc(sizeof(afpentry) * AFWDPARTNERS, "afpw");
    t.ads = (char *)t_malloc(ADSLEN, "adsw");
    if (!t.afp || !t.ads) {
        free_tables(t);
        trace(3, 0, "initafwdlist", "out of memory");
        return;
    }
    FILE *f = s_fopen(AFWDFILE, "srt");
    if (!f) {
        // No routes from the file; the home-address table still serves.
        in_force(t);
        free_tables(t);
        trace(2, 0, "initafwdlist", "afwd.qvl not found");
        if (to_session())
            putf("%s: afwd.qvl not found.\n", "initafwdlist");
        return;
    }
    int error = load_file(f, t);
    s_fclose(f);
    if (error) {
        memset(t.afp, 0, sizeof(afpentry) * AFWDPARTNERS);
        memset(t.ads, 0, ADSLEN);
        t.count = 0;
        in_force(t);
        free_tables(t);
        ::beep();
        trace(2, 0, "initafwdlist", "line %d error", error);
        if (to_session())
            putf("%s: line %d error.\n", "initafwdlist", error);
        return;
    }
    int partners = t.count;
    if (partners)
        in_force(t);
    else
        drop_tables();
    free_tables(t);
    trace(0, 0, "initafwdlist", "%d partners", partners);
    if (to_session())
        putf("%s: %d partners.\n", "initafwdlist", partners);
}

void afwdlist_reset()
{
    afp = nullptr;
    ads = nullptr;
    afpcount = 0;
}
