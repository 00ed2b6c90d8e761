// The board tree: loading and saving bulletin.qvl, the rebuild from the
// directories under the info path, creating, removing and moving boards, and
// the capacity-limits table. The table is one static block of 800 entries
// (there is no DOS memory to save by trimming it), so it outlives every task;
// it changes only between waits, so no lock guards it.
#include "store/tree.h"
#include "store/convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/change.h"
#include "store/listfile.h"

namespace {
treeentry table[MAXBOARDS];
}
// Points at the static table and is not reassigned in this source. The entries are plain values in
// one block, so sorting or removing a board moves others to new indexes.
treeentry *boardtree = table;
// Number of entries in use, from index 0 without gaps. An entry beyond it is stale data that the
// searches here do not look at.
uint16_t boardnames;

namespace {
constexpr int NAMELEN = 8;          // characters of a board name
const char *const TREEFILE = "bulletin.qvl";
const char *const TREEWORK = "bulletin.$$$";

std::string upper(const char *s) { return str_upper(s ? s : ""); }

// A board name becomes one directory level: 1 to 8 characters from '!' to '~',
// no separator, no leading '.' (hidden, or "..").
bool boardname_ok(const std::string &name)
{
    if (name.empty() || name.size() > NAMELEN || name[0] == '.')
        return false;
    // The range starts above the space, which bulletin.qvl uses both for the level of a line and
    // to end the name.
    for (unsigned char c : name)
        if (c < '!' || c > '~' || c == '/' || c == '\\')
            return false;
    return true;
}

// Stores a board at the end of the table (the caller checked the room).
void tree_add(const std::string &path, int16_t maxlt, int16_t minlt)
{
    treeentry &e = boardtree[boardnames++];
    memset(&e, 0, sizeof e);
    snprintf(e.path, sizeof e.path, "%s", path.c_str());
    // For "INFO/TECH" the slash is at 4, so lastidx is 5 and path + lastidx reads "TECH". A top
    // board has no slash and gets 0.
    size_t slash = path.rfind('/');
    e.lastidx = (uint8_t)(slash == std::string::npos ? 0 : slash + 1);
    e.maxlt = maxlt;
    e.minlt = minlt;
}

// Compares the whole path, while treefind compares the last component alone. The match is
// case-sensitive and the table holds upper case, so callers pass their text through upper() first.
int find_path(const std::string &path)
{
    for (int i = 0; i < boardnames; i++)
        if (path == boardtree[i].path)
            return i;
    return -1;
}

// A lifetime number of a bulletin.qvl line: -1 when there is none.
int32_t lifetime_number(const char *&p)
{
    while (*p == ' ')
        p++;
    // The sign is consumed only together with a digit. When no number follows, p stays on the
    // offending character and a second call returns -1 as well.
    bool neg = *p == '-';
    const char *d = p + neg;
    if (*d < '0' || *d > '9')
        return -1;
    int32_t v = 0;
    // Once v has reached 100000 further digits are skipped without being added, so v stays at or
    // below 999999 and a long run of digits cannot overflow.
    for (; *d >= '0' && *d <= '9'; d++)
        v = v < 100000 ? v * 10 + (*d - '0') : v;
    p = d;
    return neg ? -v : v;
}

// Brings a lifetime into 0 to 999: 1000 and a missing number (-1) both become 999, while 0 stays
// 0.
int16_t clamp_lifetime(int32_t v) { return (int16_t)(v >= 1000 || v < 0 ? 999 : v); }

// Has the directory an entry whose name does not begin with '.'? A missing
// directory has none.
bool dir_has_files(const std::string &dir)
{
    std::vector<pf_dirent> entries;
    pf_listdir(dir.c_str(), entries);
    // Subdirectories count too, so a top board that still has a sub-board's directory is reported
    // as not empty.
    for (const pf_dirent &e : entries)
        if (e.name[0] != '.')
            return true;
    return false;
}

std::string board_dir(const std::string &path) { return str_lower(std::string(cfg.infopath) + "/" + path); }
} // namespace

// Finds a board by its last component, whatever its parent. At most 8 characters are compared, so
// a longer name matches on its first 8; case matters. The index holds only until the next sort or
// removal.
int treefind(const char *name)
{
    for (int i = 0; i < boardnames; i++)
        if (!strncmp(boardtree[i].path + boardtree[i].lastidx, name, NAMELEN))
            return i;
    return -1;
}

// Returns a pointer into the table, not a copy: after a treesort the same address may show another
// board. An index out of range gives null.
const char *board_lastname(int i)
{
    if (i < 0 || i >= boardnames)
        return nullptr;
    return boardtree[i].path + boardtree[i].lastidx;
}

// Orders by full path. Every index taken before the call may name a different board afterwards.
void treesort()
{
    qsort(boardtree, boardnames, sizeof(treeentry),
          [](const void *a, const void *b) { return strcmp(((const treeentry *)a)->path, ((const treeentry *)b)->path); });
}

// Appends to the table without clearing it, so readtree sets boardnames to 0 first. The result
// counts accepted lines; 0, also for a file that cannot be opened, makes readtree rebuild the tree
// from the directories.
int mbtreeload()
{
    settaskfn("mbtreeload");
    FILE *f = s_fopen(TREEFILE, "srt");
    if (!f)
        return 0;
    int accepted = 0;
    std::string lastpath;
    char line[40];
    while (line_read(f, line, 38)) {
        if (line[0] == ';')
            continue;
        strupr_ascii(line);
        const char *p = line;
        int level = 0;
        // The number of leading spaces is the level: none for a top board, one for a sub-board.
        // Two or more are rejected below as corrupt.
        while (*p == ' ') {
            p++;
            level++;
        }
        std::string name;
        while (*p >= '!' && *p <= '~')
            name += *p++;
        // An overlong name is cut rather than rejected, and the duplicate test below sees the cut
        // form: "BULLETINS" becomes "BULLETIN".
        if (name.size() > NAMELEN)
            name.resize(NAMELEN);
        if (level >= 2 || (!name.empty() && !boardname_ok(name))) {
            trace(2, 0, "mbtreeload", "bulletin.qvl corrupt line: %s", name.c_str());
            continue;
        }
        if (!name.empty() && treefind(name.c_str()) >= 0)
            continue;   // the first board of a name wins
        int32_t maxv = lifetime_number(p);
        int32_t minv = lifetime_number(p);
        int16_t maxlt = clamp_lifetime(maxv), minlt = clamp_lifetime(minv);
        // A maximum of 0 is read as 999. A line with the single number 30 has no minimum, which
        // clamps to 999 and is then lowered to the maximum, giving 30 and 30.
        if (maxv == 0)
            maxlt = 999;
        if (minlt > maxlt)
            minlt = maxlt;
        if (name.empty())
            continue;
        // A sub-board line with no top board above it becomes a top board.
        std::string path = name;
        // The parent is known only from the lines before. After "INFO/TECH", a line " NEWS" takes
        // the part before the slash and becomes "INFO/NEWS".
        if (level == 1 && !lastpath.empty())
            path = lastpath.substr(0, lastpath.find('/')) + "/" + name;
        lastpath = path;
        accepted++;
        if (path.size() > TREEPATH) {
            trace(2, 0, "mbtreeload", "path %s too long", path.c_str());
            continue;
        }
        if (boardnames >= MAXBOARDS) {
            trace(2, 0, "mbtreeload", "too many directories");
            accepted--;
            break;
        }
        tree_add(path, maxlt, minlt);
    }
    s_fclose(f);
    return accepted;
}

// Sorts the table as a side effect, so callers must not keep an index across it. The list is
// written to a work file that replaces bulletin.qvl only after it was written and closed without
// error; on a failure the previous list stays.
void mbtreesave()
{
    settaskfn("mbtreesave");
    treesort();
    FILE *f = s_fopen(TREEWORK, "swt");
    if (!f) {
        trace(2, 0, "mbtreesave", "fopen %s errno=%d %s", TREEWORK, errno, strerror(errno));
        return;
    }
    s_fsetopt(f, SO_DELDEATH);
    bool ok = fputs("; Quorvel Bulletin Listfile\n;\n", f) >= 0;
    for (int i = 0; ok && i < boardnames; i++) {
        const treeentry &e = boardtree[i];
        int level = 0;
        for (const char *c = e.path; *c; c++)
            level += *c == '/';
        // Only the last component is written, indented by its level. "INFO/TECH" with 999 and 1
        // gives " tech" padded to 10 columns, then "999   1"; mbtreeload turns it back to upper
        // case.
        std::string field = std::string((size_t)level, ' ') + str_lower(e.path + e.lastidx);
        ok = fprintf(f, "%-10s%3d %3d\n", field.c_str(), e.maxlt, e.minlt) > 0;
    }
    if (ok)
        ok = fflush(f) == 0 && !ferror(f);
    // Kept for the trace below, since closing the file may change errno.
    int err = errno;
    if (s_fclose(f))
        ok = false;
    if (!ok) {
        trace(2, 0, "mbtreesave", "write %s errno=%d %s", TREEWORK, err, strerror(err));
        filedel(TREEWORK);
        return;
    }
    if (file_replace(TREEWORK, TREEFILE)) {
        trace(2, 0, "mbtreesave", "write %s errno=%d %s", TREEFILE, errno, strerror(errno));
        filedel(TREEWORK);
    }
}

// Adds one directory entry as a board with the widest lifetimes, 999 and 1. Plain files and names
// beginning with '.' are passed over silently; an unusable or already known name is traced and
// skipped.
void intree(const char *name, const char *parent, const char *dir)
{
    if (name[0] == '.' || !isdir((std::string(dir) + "/" + name).c_str()))
        return;
    std::string uname = upper(name);
    std::string path = parent && *parent ? upper(parent) + "/" + uname : uname;
    if (path.size() > TREEPATH)
        trace(4, 0, "intree", "name too long");
    if (!boardname_ok(uname)) {
        trace(2, 0, "intree", "%s: no board name", path.c_str());
        return;
    }
    // Board names are unique by their last component: the first directory wins.
    if (treefind(uname.c_str()) >= 0) {
        trace(2, 0, "intree", "%s: board name exists", path.c_str());
        return;
    }
    if (boardnames >= MAXBOARDS)
        trace(4, 0, "intree", "too many boards");
    tree_add(path, 999, 1);
}

// The directory is read completely into a local list first, so the waits between entries do not
// interrupt an open directory scan.
void treeentries(const char *parent, const char *root)
{
    std::string dir = root;
    if (parent && *parent)
        dir += "/" + str_lower(parent);
    std::vector<pf_dirent> entries;
    pf_listdir(dir.c_str(), entries);
    for (const pf_dirent &e : entries) {
        intree(e.name.c_str(), parent, dir.c_str());
        waitevent(EV_TURN);
    }
    waitevent(EV_TURN);
}

void readtree(const char *root)
{
    settaskfn("readtree");
    boardnames = 0;
    if (!mbtreeload()) {
        // Top boards first, then the sub-boards of each: the tree has two levels.
        treeentries("", root);
        // The number of top boards is fixed before the loop. Sub-boards are appended behind them
        // while it runs and are not searched themselves.
        for (int i = 0, tops = boardnames; i < tops; i++) {
            std::string top = boardtree[i].path;
            treeentries(top.c_str(), root);
        }
        mbtreesave();
    }
    treesort();
    trace(0, 0, "readtree", "%d bulletins", boardnames);
    if (cursession && cursession->call[0])
        putf("%d boards.\n", boardnames);
}

// Adds the board to the table and saves the list; it creates no directory. Returns 0 when added, 1
// for an unknown parent, 2 for a full table, 3 for a name in use, 4 for an unusable name or path.
// An empty parent or "/" means a top board.
int mkboard(const char *parent, const char *name, int nocheck)
{
    settaskfn("mkboard");
    if (boardnames >= MAXBOARDS) {
        trace(2, 0, "mkboard", "too many boards %s", name);
        return 2;
    }
    std::string p = upper(parent), n = upper(name);
    if (p == "/")
        p.clear();
    // A parent with a '/' is a sub-board: the tree has only two levels.
    if (p.size() > 20 || p.find('/') != std::string::npos || !boardname_ok(n))
        return 4;
    // mvboard sets nocheck because the board it moves is still in the table under its old path.
    if (!nocheck && lookupboard(n.c_str(), 1) != 0)
        return 3;
    if (!p.empty() && find_path(p) < 0)
        return 1;
    std::string path = p.empty() ? n : p + "/" + n;
    if (path.size() > TREEPATH)
        return 4;
    tree_add(path, clamp_lifetime(cfg.infolife > 0 ? cfg.infolife : 999), 1);
    mbtreesave();
    return 0;
}

// Returns 0 when removed, 1 for an unknown path, 2 while the directory still has entries. A
// missing directory counts as empty.
int rmboard(const char *path)
{
    settaskfn("rmboard");
    std::string p = upper(path);
    int i = find_path(p);
    if (i < 0)
        return 1;
    if (dir_has_files(board_dir(p)))
        return 2;
    // The entry sorts last and falls off the end.
    memset(boardtree[i].path, 'z', NAMELEN);
    boardtree[i].path[NAMELEN] = 0;
    // strcmp compares bytes as unsigned, so 0xFF sorts behind any name boardname_ok accepts. After
    // the sort the entry is the last one, and lowering boardnames drops it.
    boardtree[i].path[0] = (char)0xFF;
    treesort();
    boardnames--;
    mbtreesave();
    return 0;
}

// Adds the new entry first, then moves the files, then drops the old entry, so the board is in the
// table throughout. Returns 0 after the move, 3 when the path would not change, 4 for an unknown
// board, or mkboard's code.
int mvboard(const char *oldparent, const char *name, const char *newparent)
{
    settaskfn("mvboard");
    std::string op = upper(oldparent), n = upper(name);
    std::string oldpath = (op.empty() || op == "/") ? n : op + "/" + n;
    if (oldpath.size() > 29 || find_path(oldpath) < 0)
        return 4;
    std::string np = upper(newparent);
    std::string newpath = (np.empty() || np == "/") ? n : np + "/" + n;
    if (newpath == oldpath)
        return 3;   // it is there already
    int r = mkboard(newparent, name, 1);
    if (r)
        return r;
    std::string olddir = board_dir(oldpath), newdir = board_dir(newpath);
    xmkdir(newdir.c_str());
    wd_set(2);
    std::vector<pf_dirent> entries;
    pf_listdir(olddir.c_str(), entries);
    for (const pf_dirent &e : entries) {
        if (e.name[0] == '.' || e.isdir)
            continue;
        if (filemove((olddir + "/" + e.name).c_str(), (newdir + "/" + e.name).c_str()))
            trace(2, 0, "mvboard", "rename");
        waitevent(EV_TURN);
    }
    wd_set(1);
    // Must come after the files have moved. If one stays behind, rmboard finds the directory not
    // empty and keeps the old entry.
    rmemptydir(olddir.c_str());
    rmboard(oldpath.c_str());
    return 0;
}

void showlimits()
{
    const unsigned convrules = (unsigned)cvtcount(), partners = (unsigned)fwdpartners, dests = (unsigned)fwddests,
                   destlen = (unsigned)boxdestlen;
    uint32_t infomails = filesize("check.qvl") / LISTLEN;
    std::vector<pf_dirent> users;
    pf_listdir(cfg.userpath, users);
    unsigned ucalls = 0;
    for (const pf_dirent &e : users)
        ucalls += e.name[0] != '.';
    putf("Item          Current      Limit\n");
    putf("boardnames  %8u %11u\n", (unsigned)boardnames, (unsigned)MAXBOARDS);
    putf("convert     %8u %11u\n", convrules, (unsigned)CVTMAX);
    // This limit and the next two are literals, so a change of the real limits has to be repeated
    // here.
    putf("fwdpartners %8u %11u\n", partners, 24u);
    putf("fwddest     %8u %11u\n", dests, 250u);
    putf("fwddestlen  %8u %11u\n", destlen, 3000u);
    putf("h-addrs     %8lu %11lu\n", (unsigned long)(filesize("hadr4.qvl") / 1024), 65535ul);
    putf("bids        %8lu %11lu\n", (unsigned long)(filesize("bids2.qvl") / 34), (unsigned long)cfg.maxbids + 10000);
    putf("users       %8lu         -\n", (unsigned long)(filesize("users4.qvl") / 640));
    // The limit is an estimate that moves with the disk: the present lines plus an eighth of what
    // dfree reports.
    putf("infomails   %8lu %11lu\n", (unsigned long)infomails,
         (unsigned long)infomails + dfree(cfg.infopath, 0) / 8);
    putf("u-mailcalls %8u         -\n", ucalls);   // any number of mailboxes
    putf("languages   %8u %11u\n", (unsigned)msg_languages(1), (unsigned)msg_languages(0));
}
