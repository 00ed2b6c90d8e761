// The check list check.qvl with its board numbers checknum.qvl: the CHECK
// listing, the count of new bulletins, the turn of a check number into a board
// and a number, and the rebuilds (REORG C by merging all board indexes, REORG N
// by counting each board's lines back from the newest, the clean-up of deleted
// lines). New lines are appended by the index writer (store/listfile.cpp).
//
// Readers walk the list backwards in blocks of 32 lines with the matching 32
// numbers and yield between lines; they give up (language text 61) while a
// rebuild holds the files or "checknum.$$$" is being written. A missing list or
// numbers that do not fit it start the rebuild.
#include "store/check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/listfile.h"
#include "store/listing.h"
#include "store/read.h"
#include "store/reject.h"
#include "store/tree.h"
#include "users/user.h"

namespace {
const char *const CHECKNAME = "check.qvl";
const char *const NUMNAME = "checknum.qvl";
const char *const CHECKWORK = "check.$$$";
const char *const NUMWORK = "checknum.$$$";
constexpr int BLOCKLINES = 32;           // lines a reader takes at a time
constexpr int MERGEBUF = 8192;           // bytes of a merge stream's buffer

// Where session fields go when a rebuild runs without a session.
session_t scratch;
session_t *ses() { return cursession ? cursession : &scratch; }

constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }
bool has(uint32_t options, char letter) { return (options & opt(letter)) != 0; }

bool deleted(const char *line) { return line[7] == ' '; }

uint32_t le32(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void set_command(const char *text)
{
    if (curtask)
        snprintf(curtask->command, sizeof curtask->command, "%s", text);
}

// The board name of a line: the first word of bytes 15-22.
std::string board_of(const char *line)
{
    std::string b;
    for (int i = 15; i < 23 && line[i] != ' ' && line[i]; i++)
        b += line[i];
    return b;
}

void start_reorg(const char *arg) { newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, arg); }

// The list and its numbers opened for reading.
enum checkstate { CS_OK, CS_BUSY, CS_MISSING, CS_BADNUM };
struct checkfiles {
    int fd = -1, nfd = -1;
    uint32_t lines = 0;                  // whole lines of check.qvl, deleted ones included
    ~checkfiles()
    {
        if (fd >= 0)
            s_close(fd);
        if (nfd >= 0)
            s_close(nfd);
    }
};

checkstate check_openread(checkfiles &cf)
{
    if (sema_test(NUMWORK))
        return CS_BUSY;
    cf.fd = s_open(CHECKNAME, "srb");
    if (cf.fd < 0)
        return ses()->semafail ? CS_BUSY : CS_MISSING;
    off_t size = lseek(cf.fd, 0, SEEK_END);
    cf.lines = size > 0 ? (uint32_t)(size / LISTLEN) : 0;
    cf.nfd = s_open(NUMNAME, "srb");
    if (cf.nfd < 0)
        return ses()->semafail ? CS_BUSY : CS_BADNUM;
    if (lseek(cf.nfd, 0, SEEK_END) != (off_t)cf.lines * 4)
        return CS_BADNUM;
    return CS_OK;
}

// Text 61 for a list that cannot be read now; with rebuild, a missing list
// starts REORG C and numbers that do not fit it REORG N.
void check_unavailable(checkstate st, bool rebuild)
{
    if (rebuild && st == CS_MISSING)
        start_reorg("c");
    if (rebuild && st == CS_BADNUM) {
        trace(1, 0, "mbcheck", "checknum.qvl not valid, force REORG N");
        start_reorg("n");
    }
    put_ms<61>();
}

// Walks the non-deleted lines from the newest backwards down to line first,
// yielding between lines: visit(index, line, number in its board) returns
// false to stop. The numbers come from nfd (-1: none, 0 given). A reader
// (reader true) lets the others have their turn every few milliseconds; a
// rebuild, which holds the files, keeps its whole time slice and is done
// the sooner.
template <class F> void walk_back(int fd, int nfd, uint32_t lines, F visit, uint32_t first = 0, bool reader = true)
{
    char block[BLOCKLINES * LISTLEN];
    uint8_t nums[BLOCKLINES * 4];
    for (uint32_t end = lines; end > first;) {
        uint32_t start = end - first > BLOCKLINES ? end - BLOCKLINES : first, cnt = end - start;
        if (!pf_readat(fd, block, (size_t)cnt * LISTLEN, (uint64_t)start * LISTLEN) ||
            (nfd >= 0 && !pf_readat(nfd, nums, (size_t)cnt * 4, (uint64_t)start * 4))) {
            trace(2, 0, "check", "read %s", CHECKNAME);
            return;
        }
        for (uint32_t i = cnt; i-- > 0;) {
            if (reader)
                recordturn();
            else
                waitevent(EV_TURN);
            const char *line = block + (size_t)i * LISTLEN;
            if (deleted(line))
                continue;
            if (!visit(start + i, line, nfd >= 0 ? le32(nums + i * 4) : 0))
                return;
        }
        end = start;
    }
}

// Lines of check.qvl while a listing runs, for the FBB numbers.
uint32_t listlines;

bool fbbmode()
{
    return features && features->fbbcheckmode && cursession && cursession->user.fbbcheckmode;
}

// Size column: bytes, or kilobytes above 99999 bytes.
std::string sizecol(uint32_t bytes)
{
    return bytes > 99999 ? listcol("%4luk ", (unsigned long)(bytes / 1024)) : listcol("%5lu ", (unsigned long)bytes);
}

// The head of the listing: the FBB title, or with option J the column titles.
void check_head(uint32_t o)
{
    if (fbbmode()) {
        putf("#MSG   T Bytes To      @BBS    From   Date      Title\n\n");
        return;
    }
    if (!has(o, 'J'))
        return;
    std::string h = has(o, 'A') ? "     # " : "    # ";
    h = h + ms_text<41>() + "  " + ms_text<42>() + " " + (has(o, 'X') ? "   " : "") + ms_text<40>();
    if (has(o, 'D'))
        h = h + ms_text<43>() + (has(o, 'Y') ? "   " : "");
    const std::pair<char, const char *> cols[] = {{'T', ms_text<44>()}, {'F', ms_text<49>()}, {'M', ms_text<59>()}, {'F', " "},
                                                   {'B', ms_text<46>()}, {'Z', ms_text<45>()}, {'S', "T "},  {'I', ms_text<47>()},
                                                   {'L', ms_text<48>()}, {'W', ms_text<50>()}};
    for (const auto &[letter, text] : cols)
        if (has(o, letter))
            h += text;
    if (h.empty() || h.back() != '\n')
        h += '\n';
    putf("%s", h.c_str());
}

// The board-number table of REORG N: per board the lines still to number,
// hashed by the low 8 bits of the name's CRC; entries count from 1.
struct numentry {
    char name[9];
    int32_t count;
    uint16_t next;
};
struct numtable {
    uint16_t heads[256];
    std::vector<numentry> entries;
} numtab;

void numtab_reset()
{
    memset(numtab.heads, 0, sizeof numtab.heads);
    numtab.entries.clear();
}

// REORG C proper, with "sendlock" held: merges the indexes of the boards in
// pairs into generation 0, then the files of each generation in pairs into
// the next, until one is left; it becomes check.qvl. False when it stopped.
bool check_rebuild()
{
    trace(1, 0, "makecheck", "create check list");
    if (disk_short(3 * filesize(CHECKNAME))) {
        trace(2, 0, "makecheck", "disk full");
        return false;
    }
    auto work = [](int gen, int k) {
        char n[32];
        snprintf(n, sizeof n, "c%d_%d.$$$", gen, k);
        return std::string(n);
    };
    std::string last;
    int produced = 0;
    for (int i = 0; i < (int)boardnames;) {
        std::string path = boardtree[i++].path;
        set_command(path.c_str());
        trace(0, 0, "makecheck", "%s", path.c_str());
        int fd1 = preparedir(path.c_str(), 0), fd2 = -1;
        waitevent(EV_TURN);
        if (fd1 < 0)
            continue;
        while (fd2 < 0 && i < (int)boardnames) {
            fd2 = preparedir(boardtree[i++].path, 0);
            waitevent(EV_TURN);
        }
        last = work(0, produced);
        int ok = checkmerge(fd1, fd2, last.c_str());
        s_close(fd1);
        if (fd2 >= 0)
            s_close(fd2);
        if (!ok)
            return false;
        produced++;
    }
    // The generation before the first counts as two files: at least one runs.
    for (int gen = 0, prev = 2; prev >= 2; gen++) {
        set_command(last.c_str());
        trace(0, 0, "makecheck", "%s", last.c_str());
        produced = 0;
        for (int k = 0;; k += 2) {
            std::string a = work(gen, k), b = work(gen, k + 1);
            int fa = s_open(a.c_str(), "srb"), fb = s_open(b.c_str(), "srb");
            if (fa < 0 && fb < 0)
                break;
            std::string out = work(gen + 1, produced);
            int ok = checkmerge(fa, fb, out.c_str());
            for (int fd : {fa, fb})
                if (fd >= 0)
                    s_close(fd);
            if (!ok)
                return false;
            filedel(a.c_str());
            filedel(b.c_str());
            last = out;
            produced++;
            waitevent(EV_TURN);
        }
        prev = produced;
    }
    if (!produced) {
        // No board had an index: an empty list.
        FILE *f = s_fopen(CHECKWORK, "lwb");
        if (!f) {
            trace(2, 0, "makecheck", "fopen %s errno=%d %s", CHECKWORK, errno, strerror(errno));
            return false;
        }
        s_fclose(f);
        last = CHECKWORK;
    }
    if (file_replace(last.c_str(), CHECKNAME)) {
        trace(2, 0, "makecheck", "replace %s", CHECKNAME);
        return false;
    }
    return true;
}

// One stream of 128-byte lines read through a buffer.
struct mergestream {
    int fd;
    char *buf;
    size_t len = 0, pos = 0;
    bool done = false;
    const char *line()
    {
        if (done)
            return nullptr;
        if (pos + LISTLEN > len) {
            ssize_t n = fd < 0 ? 0 : read(fd, buf, MERGEBUF);
            waitevent(EV_TURN);
            len = n > 0 ? (size_t)n - (size_t)n % LISTLEN : 0;   // a torn tail line is dropped
            pos = 0;
            if (!len) {
                done = true;
                return nullptr;
            }
        }
        return buf + pos;
    }
};
} // namespace

void checkinit()
{
    settaskfn("checkinit");
    if (DIR *d = opendir(".")) {
        while (dirent *e = readdir(d)) {
            int gen, k, used = 0;
            const char *n = e->d_name;
            if (!strcmp(n, CHECKWORK) || !strcmp(n, NUMWORK) ||
                (sscanf(n, "c%d_%d.$$$%n", &gen, &k, &used) == 2 && used && !n[used]))
                unlink(n);
        }
        closedir(d);
    }
    struct stat st;
    if (stat(CHECKNAME, &st) == 0 && st.st_size % LISTLEN) {
        trace(2, 0, "checkinit", "%s: %ld stray bytes cut", CHECKNAME, (long)(st.st_size % LISTLEN));
        if (truncate(CHECKNAME, st.st_size - st.st_size % LISTLEN))
            trace(2, 0, "checkinit", "truncate errno=%d", errno);
    }
}

int checkmerge(int h1, int h2, const char *outname)
{
    settaskfn("checkmerge");
    char *b1 = (char *)t_malloc(MERGEBUF, "ch_l");
    char *b2 = (char *)t_malloc(MERGEBUF, "ch_c");
    if (!b1 || !b2) {
        if (b1)
            t_free(b1);
        if (b2)
            t_free(b2);
        return 0;
    }
    FILE *out = s_fopen(outname, "lwb");
    if (!out) {
        trace(2, 0, "checkmerge", "fopen %s errno=%d %s", outname, errno, strerror(errno));
        t_free(b1);
        t_free(b2);
        return 0;
    }
    s_fsetopt(out, SO_DELDEATH);
    setvbuf(out, nullptr, _IOFBF, MERGEBUF);
    mergestream s1{h1, b1}, s2{h2, b2};
    bool ok = true;
    for (;;) {
        const char *a = s1.line(), *b = s2.line();
        if (!a && !b)
            break;
        // The second stream's line goes first only when its name is smaller.
        mergestream &take = b && (!a || memcmp(b, a, 7) < 0) ? s2 : s1;
        if (fwrite(take.buf + take.pos, LISTLEN, 1, out) != 1) {
            trace(2, 0, "checkmerge", "write %s errno=%d %s", outname, errno, strerror(errno));
            ok = false;
            break;
        }
        take.pos += LISTLEN;
    }
    if (fflush(out))
        ok = false;
    s_fclose(out);
    t_free(b1);
    t_free(b2);
    return ok ? 1 : 0;
}

void makecheck()
{
    settaskfn("makecheck");
    if (!lock_set("sendlock"))
        return;
    session_t *s = ses();
    uint8_t sysop = s->sysop;
    s->sysop = 1;   // one-character boards are merged too
    check_rebuild();
    s->sysop = sysop;
    lock_clr("sendlock");
    makechecknum("reorg");
}

int32_t boardmsgcount(const char *board)
{
    int16_t r = lookupboard(board, 1);
    if (r <= 0)
        return -1;
    int fd = s_open(ses()->listpath, "srb");
    if (fd < 0)
        return -1;
    off_t size = lseek(fd, 0, SEEK_END);
    s_close(fd);
    return size > 0 ? (int32_t)(size / LISTLEN) : 0;
}

int32_t numofboard(const char *line)
{
    std::string name = board_of(line);
    uint8_t bucket = (uint8_t)strcrc(name.c_str());
    uint16_t i = numtab.heads[bucket];
    while (i && strcmp(numtab.entries[i - 1].name, name.c_str()))
        i = numtab.entries[i - 1].next;
    if (!i) {
        if (numtab.entries.size() + 1 >= (size_t)boardnames + 50) {
            trace(2, 0, "numofboard", "num dirs %d %s", (int)numtab.entries.size(), name.c_str());
            return 0;
        }
        numentry e{};
        snprintf(e.name, sizeof e.name, "%s", name.c_str());
        e.count = boardmsgcount(name.c_str());
        e.next = numtab.heads[bucket];
        numtab.entries.push_back(e);
        i = (uint16_t)numtab.entries.size();
        numtab.heads[bucket] = i;
    }
    numentry &e = numtab.entries[i - 1];
    if (!e.count) {
        // More check lines for the board than its index holds.
        if (!reorgneeded) {
            trace(2, 0, "numofboard", "%s", name.c_str());
            reorgneeded++;
            start_reorg("c");
        }
        return 0;
    }
    return e.count--;
}

void makechecknum(const char *tracename)
{
    settaskfn("makechecknum");
    if (sema_test(NUMWORK) || !lock_set("sendlock"))
        return;
    int out = s_open(NUMWORK, "lwb");
    if (out < 0) {
        lock_clr("sendlock");
        return;
    }
    s_setopt(out, SO_DELDEATH);
    session_t *s = ses();
    uint8_t sysop = s->sysop;
    s->sysop = 1;   // one-character boards are found too
    trace(1, 0, tracename, "create check numbers");
    set_command("checknum");
    int fd = s_open(CHECKNAME, "srb");
    if (fd < 0 && !s->semafail && !lock_test("purgereorg")) {
        check_rebuild();   // "sendlock" is ours already
        fd = s_open(CHECKNAME, "srb");
    }
    bool ok = true;
    if (fd >= 0) {
        off_t size = lseek(fd, 0, SEEK_END);
        uint32_t lines = size > 0 ? (uint32_t)(size / LISTLEN) : 0;
        numtab_reset();
        walk_back(fd, -1, lines, [&](uint32_t idx, const char *line, uint32_t) {
            uint32_t n = (uint32_t)numofboard(line);
            uint8_t le[4] = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
            ok = pf_writeat(out, le, sizeof le, (uint64_t)idx * 4);
            return ok;
        }, 0, false);
        // Deleted lines at the end leave no value: the file still gets one
        // place per line, so that its length says it is valid.
        ok = ok && ftruncate(out, (off_t)lines * 4) == 0;
        s_close(fd);
        numtab_reset();
    }
    s_close(out);
    if (!ok) {
        trace(2, 0, tracename, "write %s errno=%d", NUMWORK, errno);
        filedel(NUMWORK);
    } else if (file_replace(NUMWORK, NUMNAME)) {
        trace(2, 0, tracename, "replace %s", NUMNAME);
        filedel(NUMWORK);
    }
    s->sysop = sysop;
    lock_clr("sendlock");
}

void purgecheck()
{
    settaskfn("purgecheck");
    int fd = s_open(CHECKNAME, "srb");
    FILE *out = s_fopen(CHECKWORK, "lwb");
    if (out)
        s_fsetopt(out, SO_DELDEATH);
    if (fd < 0 || !out || !lock_set("sendlock")) {
        if (fd >= 0)
            s_close(fd);
        if (out) {
            s_fclose(out);
            filedel(CHECKWORK);
        }
        return;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    if (disk_short((uint32_t)size)) {
        trace(2, 0, "purgecheck", "disk full");
        s_close(fd);
        s_fclose(out);
        filedel(CHECKWORK);
    } else {
        bool ok = true;
        char block[BLOCKLINES * LISTLEN];
        uint32_t lines = (uint32_t)(size / LISTLEN);
        for (uint32_t at = 0; ok && at < lines; at += BLOCKLINES) {
            uint32_t cnt = lines - at < BLOCKLINES ? lines - at : BLOCKLINES;
            ok = pf_readat(fd, block, (size_t)cnt * LISTLEN, (uint64_t)at * LISTLEN);
            for (uint32_t i = 0; ok && i < cnt; i++) {
                if (!deleted(block + (size_t)i * LISTLEN))
                    ok = fwrite(block + (size_t)i * LISTLEN, LISTLEN, 1, out) == 1;
                waitevent(EV_TURN);
            }
        }
        ok = fflush(out) == 0 && ok;
        s_close(fd);
        s_fclose(out);
        if (!ok || file_replace(CHECKWORK, CHECKNAME)) {
            trace(2, 0, "purgecheck", "copy %s errno=%d", CHECKNAME, errno);
            filedel(CHECKWORK);
        }
    }
    lock_clr("sendlock");
    char arg[] = "c";
    reorg(arg);
    makechecknum("mbpurge");
}

int rejectcheck(const char *line)
{
    const session_t *s = ses();
    std::string list = " ";
    list += s->user.reject;
    size_t first = list.find_first_not_of(' ');
    if (first == std::string::npos)
        return 0;
    bool wanted = list[first] == '-';
    if (wanted)
        list[first] = ' ';
    list += ' ';
    std::string board = board_of(line);
    auto word = [&](const char *prefix, int off, int w) {
        std::string f;
        for (int i = off; i < off + w && line[i] != ' ' && line[i] != ','; i++)
            f += line[i];
        return std::string(prefix) + f + " ";
    };
    bool hit = stristr(list.c_str(), (" " + board + " ").c_str()) ||
               stristr(list.c_str(), word(" <", 8, 6).c_str()) || stristr(list.c_str(), word(" @", 31, 6).c_str());
    return hit != wanted;
}

int checkline(uint32_t number, const char *line, uint32_t boardnum, uint32_t since)
{
    session_t *s = ses();
    uint32_t t = parselistline(line);
    if (number != 1 && name_older(line, since))
        return 0;
    uint32_t o = s->options;
    std::string l;
    if (fbbmode()) {
        l = listcol("%c ", s->type) + sizecol(s->bytes) +
            listcol("%-8s@%-6s %-7s%9s ", s->to, s->at, s->from, datestr(t, 17));
        if (l.size() > 71)
            l.resize(71);
        add_subject(l, s->subject, has(o, 'A') ? 71 : 72);
        if (s->type == 'B')
            putf(has(o, 'A') ? "%6lu %s\n" : "%5lu %s\n", (unsigned long)(listlines + FBBCHECK_BASE - number),
                 l.c_str());
        return 1;
    }
    // Sender and recipient, then the board number ending in column 21 (24
    // with X); a long recipient gives way to a long number.
    bool x = has(o, 'X');
    char num[16];
    snprintf(num, sizeof num, "%lu ", (unsigned long)boardnum);
    size_t digits = strlen(num) - 1, rlen = strlen(s->to), cut = 0;
    if (!x)
        cut = rlen == 8 && digits == 5 ? 1 : rlen == 8 && digits >= 6 ? 2 : rlen == 7 && digits >= 6 ? 1 : 0;
    else if (rlen == 8 && digits >= 7)
        cut = 1;
    l = listcol("%-7s> %.*s", s->from, (int)(rlen - cut), s->to);
    size_t end = x ? 25 : 22;
    if (l.size() + strlen(num) < end)
        l.append(end - l.size() - strlen(num), ' ');
    l += num;
    if (has(o, 'D'))
        l = l + datestr(t, (has(o, 'Y') ? 1 : 0) + (s->user.dirformat == 1 ? 8 : 0)) + " ";
    if (has(o, 'T'))
        l += listcol("%-5.5s ", datestr(t, 3));
    if (has(o, 'F'))
        l += listcol("%-6s @", s->fwdby);
    if (has(o, 'M'))
        l += listcol("%-6s ", s->at);
    if (has(o, 'B'))
        l += sizecol(s->bytes);
    if (has(o, 'Z'))
        l += listcol("%4u ", (unsigned)s->lines);
    if (has(o, 'S'))
        l += listcol("%c ", s->type);
    if (has(o, 'I'))
        l += listcol("$%-12s ", s->bid);
    if (has(o, 'L'))
        l += listcol("%3d ", s->lifetime);
    if (has(o, 'A') && l.size() > 71)
        l.resize(71);
    if (has(o, 'W'))
        add_subject(l, s->subject, (has(o, 'A') ? 72 : 73) - (number > 99999 ? 1 : 0));
    if (s->type == 'B' || has(o, 'S'))
        putf(has(o, 'A') ? "%6lu %s\n" : "%5lu %s\n", (unsigned long)number, l.c_str());
    return 1;
}

void mbcheck(const char *pattern, uint32_t since)
{
    settaskfn("mbcheck");
    session_t *s = ses();
    std::string pat = pattern ? pattern : "";
    if (pat.compare(0, 2, "< ") == 0)
        pat.erase(0, 1);
    checkfiles cf;
    if (checkstate st = check_openread(cf); st != CS_OK) {
        check_unavailable(st, true);
        return;
    }
    // A single number n lists the n newest; no start number starts at 1.
    uint32_t from = s->rangeset ? s->rangefrom : 1, to = s->rangeset ? s->rangeto : 0xFFFFFFFFu;
    if (from == to || from == 0)
        from = 1;
    if (cf.lines < from) {
        put_ms<60>((long)cf.lines);
        return;
    }
    listlines = cf.lines;
    uint32_t o = s->options;
    check_head(o);
    regex *rx = pat.empty() ? nullptr : regex_init(nullptr);
    uint32_t number = 0;
    walk_back(cf.fd, cf.nfd, cf.lines, [&](uint32_t, const char *line, uint32_t boardnum) {
        if (++number > to)
            return false;
        if (rx && !line_matches(rx, pat.c_str(), line))
            return true;
        char mark = line[14];
        bool shown = has(o, 'R') ? mark == 'L' || mark == 'X' : mark == '>' || has(o, 'V');
        if (!shown || (!rx && rejectcheck(line)))
            return true;
        if (number < from || (line[16] == ' ' && !s->sysop))
            return true;
        return checkline(number, line, boardnum, since) && !stopcheck();
    });
    if (rx)
        t_free(rx);
}

uint32_t checkcount()
{
    settaskfn("checkcount");
    session_t *s = ses();
    s->userjob = UJ_LIST;
    s->optkind = 6;
    s->usermail = 0;
    uint32_t since = s->lastcheck ? s->lastcheck : now_utc();
    checkfiles cf;
    if (checkstate st = check_openread(cf); st != CS_OK) {
        check_unavailable(st, false);
        return 0;
    }
    if (!cf.lines) {
        put_ms<60>(0);
        return 0;
    }
    // The prompt asks at every command: the count of the last call is kept,
    // and only the lines added since are read, as long as the list is the
    // same file, has not shrunk and the time asked for is the same.
    struct stat st {};
    fstat(cf.fd, &st);
    checkcache &c = s->newcount;
    bool again = c.ino == (uint64_t)st.st_ino && c.since == since && c.lines && c.lines <= cf.lines;
    uint32_t count = again ? c.count : 0, first = again ? c.lines : 0;
    bool any = again && c.any;
    walk_back(
        cf.fd, -1, cf.lines,
        [&](uint32_t, const char *line, uint32_t) {
            any = true;
            if (name_older(line, since))
                return false;
            count++;
            return true;
        },
        first);
    c = {(uint64_t)st.st_ino, cf.lines, since, count, any};
    // The newest line always counts.
    return count ? count : any ? 1 : 0;
}

const char *checklinetoboard(uint32_t n)
{
    settaskfn("checklinetoboard");
    static char result[40];
    snprintf(result, sizeof result, "0");
    checkfiles cf;
    if (checkstate st = check_openread(cf); st != CS_OK) {
        check_unavailable(st, true);
        return result;
    }
    if (!n)
        return result;
    if (cf.lines < n - 1) {
        put_ms<60>((long)cf.lines + 99999);
        return result;
    }
    uint32_t number = 0;
    walk_back(cf.fd, cf.nfd, cf.lines, [&](uint32_t, const char *line, uint32_t boardnum) {
        if (++number < n)
            return true;
        if (line[16] != ' ') {
            parselistline(line);
            snprintf(result, sizeof result, "%s %lu", ses()->to, (unsigned long)boardnum);
        }
        return false;
    });
    return result;
}
