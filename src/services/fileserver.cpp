// The file server "DudaDado" (see fileserver.h): its command table, the
// paths in DOS form and their areas, the listing, the transfers and the
// sysop's file operations.
//
// A DOS path becomes a host path in one place, `pf_dospath` of the platform
// layer (drive C: is the home directory). BMAIL writes temp/<unique name>.imp,
// the box's own import file that mails the file to the user as the binary
// part of a mail; reads <directory>/.fs_text in front of a listing.
#include "services/fileserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/fio.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "services/runutil.h"
#include "services/yapp.h"
#include "users/cmd.h"
#include "users/help.h"
#include "users/import.h"
#include "users/login.h"

namespace {
// Looked up on each call, because cursession follows the task that is running; a reference kept
// from another session's turn would act on the wrong user.
session_t &ses() { return *cursession; }
// The letter must be a capital from 'A' to 'Z': 'A' is bit 0, 'D' bit 3, 'L' bit 11 and 'S' bit
// 18. Other characters would shift outside the option bits.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// --- areas -----------------------------------------------------------------------------------
struct fsarea {
    std::string shown;   // as configured, in DOS form, without '+'
    std::string norm;    // normalised, ending in '\'
    // Compared with >= in fs_access, so the order of the numbers matters: an area for writing also
    // admits reading.
    int level;           // 1 read, 2 read and write
};

// Only the first three letters count, in either case. An empty FSPATH is not "off": the server
// then runs without any area.
bool fs_off() { return !strncasecmp(cfg.fspath, "off", 3); }

// The areas of FSPATH in their order; none while the server is off.
std::vector<fsarea> fs_areas()
{
    std::vector<fsarea> v;
    if (fs_off())
        return v;
    // The list is split in a local copy, so the configured text stays whole for the next call.
    char list[sizeof cfg.fspath];
    snprintf(list, sizeof list, "%s", cfg.fspath);
    char *state = nullptr;
    for (char *w = strtoken(list, " ", &state); w; w = strtoken(nullptr, " ", &state)) {
        fsarea a;
        // Example: the entry "+/pub" gets level 2 and loses its '+'; "/pub" becomes "\pub", then
        // "C:\pub", and `norm` ends as "C:\pub\". A '+' standing alone leaves nothing and is
        // skipped.
        a.level = *w == '+' ? 2 : 1;
        std::string p = w + (*w == '+');
        if (p.empty())
            continue;
        std::replace(p.begin(), p.end(), '/', '\\');
        // An area without a drive lies on C:, the only drive.
        if (p[0] == '\\')
            p = "C:" + p;
        else if (p.size() < 2 || p[1] != ':')
            p = "C:\\" + p;
        // Kept before fs_normpath changes the text: users see the sysop's own spelling, while all
        // comparisons use `norm`.
        a.shown = p;
        fs_normpath(p);
        a.norm = p;
        v.push_back(a);
    }
    return v;
}

// A path without its final '\', unless it is a drive's root ("C:\").
void drop_final(char *path)
{
    // The length test spares "C:\", which is three characters long. Removing one '\' is enough
    // after fs_normpath, which leaves exactly one at the end.
    size_t n = strlen(path);
    if (n > 3 && path[n - 1] == '\\')
        path[n - 1] = 0;
}

// Unlike drop_final this strips a root too: "C:\" becomes "C:". in_area needs that form, as it
// expects the '\' directly behind the base.
std::string without_final(std::string p)
{
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    return p;
}

// The path is the area or lies below it (both normalised; case does not count).
bool in_area(const char *path, const fsarea &a)
{
    // A bare prefix test would be too wide. With the area "C:\pub\" the base is "C:\pub":
    // "C:\pub\a.txt" has a '\' at index 6 and is inside, "C:\public" has an 'l' there and is not.
    // The area's own directory passes by equal length.
    std::string p = path;
    fs_normpath(p);
    std::string base = without_final(a.norm), inside = without_final(p);
    return base.size() <= inside.size() && !strncasecmp(base.c_str(), inside.c_str(), base.size()) &&
           (inside.size() == base.size() || inside[base.size()] == '\\');
}

// The real location of the host path lies in the area's (symbolic links followed).
bool really_in(const std::string &host, const fsarea &a)
{
    // in_area compares only the written paths, so a link below an area that leads elsewhere passes
    // it; this second test compares where both paths really end. A path that cannot be resolved
    // counts as outside.
    std::string areahost;
    if (!pf_dospath(a.norm.c_str(), areahost))
        return false;
    std::string base = pf_realpath(areahost.c_str()), real = pf_realpath(host.c_str());
    if (base.empty() || real.empty())
        return false;
    // The root needs its own case: the test below looks for a '/' behind the base, but in "/pub"
    // the character at index 1 is already 'p'.
    if (base == "/")
        return true;
    return real == base || (real.size() > base.size() && !real.compare(0, base.size(), base) && real[base.size()] == '/');
}

// "off" is what fs_resetpath stores while the server is switched off. A session that still holds
// it gets a real directory once the server is on again.
bool needs_reset(const char *path) { return !*path || !strncasecmp(path, "off", 3); }

// --- the command table ---------------------------------------------------------------------
enum fskind { K_PATH = 1, K_DIR, K_LS, K_CD, K_CDUP, K_GET, K_PUT, K_BGET, K_BPUT, K_YGET, K_YPUT, K_HELP, K_QUIT,
              K_CMDMODE, K_BMAIL, K_IGNORE };

struct fsrow {
    const char *word;
    fskind kind;
    bool yapp;   // only in the programs with YAPP
};

// Words of the same kind behave alike and share one syntax line: READ without a file name is
// answered with the syntax of GET.
constexpr fsrow fsrows[] = {
    {"PATH", K_PATH, false},      {"DIR", K_DIR, false},         {"LS", K_LS, false},
    {"CD", K_CD, false},          {"CHDIR", K_CD, false},        {"CD..", K_CDUP, false},
    {"READ", K_GET, false},       {"TYPE", K_GET, false},        {"GET", K_GET, false},
    {"CAT", K_GET, false},        {"RTEXT", K_GET, false},       {"PUT", K_PUT, false},
    {"WTEXT", K_PUT, false},      {"BGET", K_BGET, false},       {"BIN", K_BGET, false},
    {"RPRG", K_BGET, false},      {"BPUT", K_BPUT, false},       {"WPRG", K_BPUT, false},
    {"YGET", K_YGET, true},       {"RYAPP", K_YGET, true},       {"YPUT", K_YPUT, true},
    {"WYAPP", K_YPUT, true},      {"HELP", K_HELP, false},       {"?", K_HELP, false},
    {"QUIT", K_QUIT, false},      {"BYE", K_QUIT, false},        {"EXIT", K_QUIT, false},
    {"CMDMODE", K_CMDMODE, false}, {"BMAIL", K_BMAIL, false},
    // Lines that terminal programs send: ignored.
    {"#OK#", K_IGNORE, false},    {"BIN-RX", K_IGNORE, false},   {"BIN-TX", K_IGNORE, false},
    {"(BIN-RX):", K_IGNORE, false}, {"(BIN-TX):", K_IGNORE, false}, {"(YAPP-RX):", K_IGNORE, false},
    {"(YAPP-TX):", K_IGNORE, false}, {"(DIDADIT-RX):", K_IGNORE, false}, {"(DIDADIT-TX):", K_IGNORE, false},
    {"<GP>:", K_IGNORE, false},   {"(WPP)", K_IGNORE, false},
};
constexpr int FSROWS = sizeof fsrows / sizeof *fsrows;
static_assert(FSROWS == 40, "40 rows with YAPP, 36 without");

// The row of the first word under *cursor (moved past it and its blanks), null for none.
const fsrow *fs_lookup(const char **cursor)
{
    // Two parallel arrays, because leaving out the YAPP rows shifts the numbers. Without YAPP,
    // HELP is the 19th word offered, while the 19th row of fsrows is YGET; `rows` leads back to
    // the right one. kwlookup counts from 1 and gives 0 for no match.
    const char *words[FSROWS + 1];
    const fsrow *rows[FSROWS];
    int n = 0;
    bool yapp = features && features->yapp;
    for (const fsrow &r : fsrows)
        if (!r.yapp || yapp) {
            words[n] = r.word;
            rows[n++] = &r;
        }
    words[n] = nullptr;
    int i = kwlookup(words, cursor, 0);
    return i ? rows[i - 1] : nullptr;
}

// The syntax word of a row's kind.
const char *syntax_word(fskind k)
{
    switch (k) {
    case K_GET: return "GET";
    case K_PUT: return "PUT";
    case K_BGET: return "BGET";
    case K_BPUT: return "BPUT";
    case K_YGET: return "YGET";
    case K_YPUT: return "YPUT";
    case K_BMAIL: return "BMAIL";
    default: return "";
    }
}

// --- the rows ------------------------------------------------------------------------------------
// The common start of a file row: the path of the argument, readable (level 1)
// and an existing file, or writable (level 2) and no existing file. Its host
// path in `host`; false when refused (said).
bool file_arg(const char *arg, int level, fskind kind, char *path, std::string &host)
{
    if (!*arg) {
        fs_syntax(syntax_word(kind), "<FileName>");
        return false;
    }
    // The name is applied to a copy of the current path, so neither a refusal nor a transfer moves
    // the session to another directory.
    snprintf(path, FS_PATHMAX + 1, "%s", ses().fspath);
    if (!fs_makepath(path, arg))
        return false;
    drop_final(path);
    // Rights come before existence: a user outside the areas is told that access is denied, not
    // whether the file is there.
    if (!fs_access(path, level))
        return false;
    // The modes of fs_exists match the refusal: 0 reports a missing file for reading, 1 an
    // existing one for writing. An upload therefore never replaces a file.
    if (level == 1 ? !fs_exists(path, 0) : fs_exists(path, 1))
        return false;
    return pf_dospath(path, host);
}

// `kind` is the protocol object (fio_text, fio_autobin or fio_yapp). The level sets both the right
// that is checked and the direction: 2 means that the box receives, 1 that it sends.
template <class kind> void transfer(const char *arg, int level, fskind row)
{
    char path[FS_PATHMAX + 1];
    std::string host;
    if (!file_arg(arg, level, row, path, host))
        return;
    kind o;
    fio_setname(&o, host.c_str());
    if (level == 2)
        fio_receive(&o);
    else
        fio_send(&o);
}

void r_dir(char *arg, bool always_long)
{
    // Has to run first: the next line reads the options from the session, and the rest of the
    // argument is then taken as the path. DIR adds L by itself, LS shows the long form only when
    // asked.
    parse_opts(arg);
    uint32_t options = ses().optset | (always_long ? opt('L') : 0);
    char *a = arg + blankcount(arg);
    rtrim(a);
    char path[FS_PATHMAX + 1];
    snprintf(path, sizeof path, "%s", ses().fspath);
    if (*a && !fs_makepath(path, a))
        return;
    drop_final(path);
    if (fs_access(path, 1))
        fs_dir(path, options);
}

void r_cd(const char *arg)
{
    session_t &s = ses();
    if (!*arg) {
        putf("Current path: %s\n", s.fspath);
        return;
    }
    // All the checks work on this copy; the session's path is written only at the end, so a failed
    // CD leaves the user where he was.
    char path[FS_PATHMAX + 1];
    snprintf(path, sizeof path, "%s", s.fspath);
    if (!fs_makepath(path, arg))
        return;
    drop_final(path);
    if (!fs_access(path, 1))
        return;
    std::string host;
    if (!pf_dospath(path, host) || !isdir(host.c_str())) {
        put_ms<87>(path);
        return;
    }
    // The stored path ends in '\', as fs_resetpath also leaves it, and a root still has its own.
    // The length test keeps the result within FS_PATHMAX characters plus the final zero.
    size_t n = strlen(path);
    if (path[n - 1] != '\\' && n < FS_PATHMAX)
        strcat(path, "\\");
    setfield(s.fspath, path);
}

void r_help(char *arg)
{
    if (*arg) {
        mbhelp(arg);
        return;
    }
    // mbhelp takes a writable string, hence an array and not a literal.
    char topic[] = "fs";
    mbhelp(topic);
    if (ses().fsmode) {
        readtext("fshelp");
        if (ses().sysop)
            readtext("fsshelp");
    }
}

bool has_control(const char *text)
{
    // Read as unsigned: with a signed char, letters above 127 such as umlauts would be negative
    // and count as control characters.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p < ' ' || *p == 127)
            return true;
    return false;
}

// BMAIL: the file becomes the binary part of a mail to the user. The import
// file is the box's own (".attach" needs sysop rights), so nothing typed may
// reach it as a line of its own.
void r_bmail(const char *arg)
{
    if (cfg.fsbmail != 1) {
        putf("BMAIL feature is disabled by sysop, use BGET instead!\n");
        return;
    }
    char path[FS_PATHMAX + 1];
    std::string host;
    if (!file_arg(arg, 1, K_BMAIL, path, host))
        return;
    // Both texts become lines of the import file. A line break in the typed name or in the host
    // path would start another line there, which the import would read as a command or as text of
    // its own.
    if (has_control(arg) || has_control(host.c_str())) {
        put_ms<170>(path);
        return;
    }
    char name[IMPNAME_SIZE];
    FILE *f = import_create(name, "dudadado");
    if (!f)
        return;
    // For the argument "a.txt" the file holds four lines: SP with the user's call, "a.txt",
    // .attach with the host path, and impdel.
    fprintf(f, "SP %s\n%s\n.attach %s\nimpdel\n", ses().call, arg, host.c_str());
    // Closed before the import starts, so that the buffered lines are in the file when it is read.
    s_fclose(f);
    startimport(name, 1);
}
} // namespace

// --- paths ---------------------------------------------------------------------------------------
void fs_normpath(std::string &path)
{
    // The drive is set aside first, so that ".." cannot remove it. Example: "C:\a\.\b\\..\c"
    // collects a and b, drops b at "..", adds c and gives "C:\a\c\".
    std::string drive;
    size_t at = 0;
    if (path.size() >= 2 && path[1] == ':') {
        drive = path.substr(0, 2);
        at = 2;
    }
    std::vector<std::string> parts;
    while (at <= path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();   // never above the root
            continue;
        }
        parts.push_back(part);
    }
    // The result has a '\' at its end even when no part is left: "C:" becomes "C:\", and an empty
    // path becomes "\". A path without a drive is not given one here.
    path = drive + "\\";
    for (const std::string &p : parts)
        path += p + "\\";
}

int fs_makepath(char *path, const char *name)
{
    // From "C:\pub\", the name "x" gives "C:\pub\x\", "\x" gives "C:\x\" and "C:\x" stands for
    // itself. "C:x" also counts from the root, since the drive form replaces the whole path. The
    // doubled '\' of the joined form goes away in fs_normpath.
    std::string p = name;
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.size() >= 2 && p[1] == ':')
        ;   // a drive: the name replaces the path
    else if (!p.empty() && p[0] == '\\')
        p = std::string(path, strnlen(path, 2)) + p;
    else
        p = std::string(path) + "\\" + p;
    fs_normpath(p);
    // Measured after normalising, so a long detour over ".." counts only with what remains. On
    // failure `path` is unchanged; on success it needs room for FS_PATHMAX characters and the
    // zero.
    if (p.size() > (size_t)FS_PATHMAX) {
        putf("Sorry - path/filename is too long, please contact your sysop.\n");
        return 0;
    }
    memcpy(path, p.c_str(), p.size() + 1);
    return 1;
}

void fs_resetpath(char *path)
{
    if (fs_off()) {
        strcpy(path, "off");
        return;
    }
    // The first area of FSPATH is the starting directory, so the order of the configuration
    // matters. With no area at all the path is the root of C:, which fs_access still refuses to
    // ordinary users.
    std::vector<fsarea> a = fs_areas();
    snprintf(path, FS_PATHMAX + 1, "%s", a.empty() ? "C:\\" : a[0].norm.c_str());
}

int fs_access(const char *path, int level)
{
    session_t &s = ses();
    std::string host;
    bool mapped = pf_dospath(path, host);
    if (s.sysop) {
        if (level == 1)
            return 1;
        // Only a path with no regular file is tried out, since opening for writing would empty an
        // existing one. A sysop's write to an existing file goes on to the area loop, where it
        // needs a read/write area but no check of links.
        if (!mapped || !regfile_time(host.c_str())) {
            // Tried by making the file and deleting it again.
            FILE *f = mapped ? s_fopen(host.c_str(), "swt") : nullptr;
            if (!f) {
                putf("Sorry, cannot write here!\n");
                return 0;
            }
            s_fclose(f);
            filedel(host.c_str());
            return 1;
        }
    }
    // One area must satisfy everything: enough level, the written path and, except for the sysop,
    // the real location. The refusal is answered here, so callers simply return.
    for (const fsarea &a : fs_areas())
        if (a.level >= level && in_area(path, a) && mapped && (s.sysop || really_in(host, a)))
            return 1;
    putf("Access to ");
    putf("%s denied.\n", path);
    fs_showareas();
    return 0;
}

int fs_exists(const char *path, int mode)
{
    std::string host;
    // A time of 0 from regfile_time counts as "no such file". The mode only chooses which outcome
    // is reported; the return value means "exists" in both modes.
    bool is = pf_dospath(path, host) && regfile_time(host.c_str());
    if (mode == 0 && !is)
        put_ms<170>(path);
    if (mode == 1 && is)
        put_ms<174>(path);
    return is;
}

void fs_syntax(const char *command, const char *argument)
{
    putf("Syntax: ");
    // Outside command mode each command is typed behind the server's name, so the hint shows it:
    // "DudaDado GET <FileName>" there, "GET <FileName>" inside.
    if (!ses().fsmode)
        putf("DudaDado ");
    putf("%s %s\n", command, argument);
}

void fs_intro()
{
    put_ms<182>();
    readtext("fsintro");
}

void fs_showareas()
{
    put_ms<185>();
    for (const fsarea &a : fs_areas()) {
        putf("     %s", a.shown.c_str());
        if (a.level == 2)
            putf(" (read/write) ");
        put_char('\n');
    }
}

void fs_prompt()
{
    session_t &s = ses();
    if (needs_reset(s.fspath))
        fs_resetpath(s.fspath);
    putf("DudaDado:%s> ", s.fspath);
}

// --- the listing ---------------------------------------------------------------------------------
namespace {
// A longer name is cut to 37 characters in the listing. The array has two bytes more, for a
// directory's '\' and the final zero.
constexpr int NAMELEN = 37;

struct fsentry {
    // The negative sign turns the date order round for directories: with option D they come newest
    // first, files oldest first. The long listing removes the sign again before it prints the
    // date.
    int64_t time;             // modification time; negated for a directory
    int64_t size;             // bytes; -1 for a directory
    uint8_t kind;             // 1 directory, 2 file
    char name[NAMELEN + 2];   // a directory's trailing '\' in the short form
};

std::string upper(std::string s)
{
    for (char &c : s)
        c = upcase(c);
    return s;
}

// A name the listing shows: it matches the mask (case does not count) and is
// neither hidden (a leading '.') nor "TRANS.TBL".
bool listed(const std::string &name, const std::string &mask)
{
    // The leading '.' also keeps .fs_text, the text shown above a listing, out of the list itself.
    if (name[0] == '.' || !strcasecmp(name.c_str(), "TRANS.TBL"))
        return false;
    return wildmatch(upper(name).c_str(), mask.c_str(), 0);
}

bool sorted_before(const fsentry &a, const fsentry &b, uint32_t options)
{
    // Called for each comparison, so that sorting a big directory gives other tasks their turn.
    // The table belongs to this one call, so nobody changes it in between.
    waitevent(EV_TURN);
    if (a.kind != b.kind)
        return a.kind < b.kind;   // directories first
    // S outranks D: with both set, files of equal size go straight to their names. Directories all
    // have size -1, so under S they are ordered by name.
    if ((options & opt('S')) && a.size != b.size)
        return a.size < b.size;
    if ((options & opt('D')) && !(options & opt('S')) && a.time != b.time)
        return a.time < b.time;
    return strcmp(a.name, b.name) < 0;
}
} // namespace

void fs_dir(const char *path, uint32_t options)
{
    settaskfn("fs_dir");
    std::string dir = path, mask = "*", host, hostdir;
    // A path that is no directory is split at its last '\': "C:\pub\*.txt" gives the directory
    // "C:\pub" and the mask "*.txt". For "C:\*.txt" only "C:" would remain, so the root's '\' is
    // put back.
    if (!pf_dospath(path, host) || !isdir(host.c_str())) {
        size_t cut = dir.rfind('\\');
        mask = cut == std::string::npos ? dir : dir.substr(cut + 1);
        dir = cut == std::string::npos ? "" : dir.substr(0, cut);
        if (dir.size() <= 2)
            dir += '\\';   // the root
    }
    if (!pf_dospath(dir.c_str(), hostdir) || !isdir(hostdir.c_str())) {
        put_ms<87>(dir.c_str());
        return;
    }
    std::string text = hostdir + "/.fs_text";
    if (regfile_time(text.c_str())) {
        fio_text t;
        fio_setname(&t, text.c_str());
        fio_send(&t);
        put_char('\n');
    }
    std::string umask = upper(mask);
    putf("Files in directory: %s\n", dir.c_str());
    putf("Filemask: %s\n\n", umask.c_str());

    std::vector<pf_dirent> names;
    pf_listdir(hostdir.c_str(), names);
    int count = 0;
    // First pass, only to count: the count limits the listing and sizes the table. Names that are
    // not listed do not count towards FS_LISTMAX.
    for (const pf_dirent &e : names)
        if (listed(e.name, umask) && ++count > FS_LISTMAX) {
            putf("Sorry, directory too complex!\n");
            return;
        }
    if (!count) {
        put_ms<170>(mask.c_str());
        return;
    }
    // The size is passed in 16 bits. An entry takes 56 bytes, so FS_LISTMAX must not exceed 1170
    // entries (65520 bytes); a larger limit would wrap and give too small a table.
    fsentry *table = (fsentry *)t_malloc((uint16_t)(count * sizeof(fsentry)), "fsvr");
    if (!table)
        return;
    // The directory read afresh: never more entries than were counted.
    waitevent(EV_TURN);
    pf_listdir(hostdir.c_str(), names);
    int n = 0;
    size_t longest = 0;
    for (const pf_dirent &e : names) {
        // Other tasks had a turn since the count, so files may have been added; the table has no
        // room for more than `count`.
        if (n >= count)
            break;
        struct stat st;
        std::string full = hostdir + "/" + e.name;
        // A file deleted in the meantime, or a link that leads nowhere, fails in stat and is
        // skipped, so n can end below count. From here on only n is valid.
        if (!listed(e.name, umask) || stat(full.c_str(), &st))
            continue;
        fsentry &t = table[n++];
        bool isd = S_ISDIR(st.st_mode);
        t.kind = isd ? 1 : 2;
        t.time = isd ? -(int64_t)st.st_mtime : (int64_t)st.st_mtime;
        t.size = isd ? -1 : (int64_t)st.st_size;
        snprintf(t.name, NAMELEN + 1, "%s", e.name.c_str());
        if (isd && !(options & opt('L')))
            strcat(t.name, "\\");
        longest = std::max(longest, strlen(t.name));
    }
    // Option N keeps the order in which pf_listdir delivered the names.
    if (!(options & opt('N')))
        std::sort(table, table + n, [options](const fsentry &a, const fsentry &b) { return sorted_before(a, b, options); });
    waitevent(EV_TURN);
    if (options & opt('L')) {
        for (int i = 0; i < n && !stopcheck(); i++) {
            const fsentry &t = table[i];
            putf("%-40s", t.name);
            if (t.kind == 1)
                putf(" <DIR>     ");
            else
                putf(" %10lld", (long long)t.size);
            uint32_t mtime = (uint32_t)(t.time < 0 ? -t.time : t.time);
            putf(" %s\n", datestr(mtime, 12));
        }
    } else {
        // Three blanks separate the columns. With a longest name of 12 the width is 15: five names
        // reach column 75, and a sixth would need 90, so a new line starts. The test for column 0
        // lets a wide name stand alone without an empty line before it.
        int width = (int)longest + 3, column = 0;
        for (int i = 0; i < n && !stopcheck(); i++) {
            if (column && column + width >= 80) {
                put_char('\n');
                column = 0;
            }
            putf("%-*s", width, table[i].name);
            column += width;
        }
        if (column)
            put_char('\n');
    }
    putf("\n%d file(s) found.\n", n);
    t_free(table);
}

// --- the sysop's file operations -----------------------------------------------------------------
namespace {
enum opkind { O_RM = 1, O_MD, O_RD, O_CP, O_MV };

struct oprow {
    const char *word;
    opkind kind;
};
constexpr oprow oprows[] = {{"RM", O_RM}, {"DEL", O_RM},  {"MD", O_MD},   {"MKDIR", O_MD}, {"RD", O_RD},
                            {"RMDIR", O_RD}, {"CP", O_CP}, {"COPY", O_CP}, {"MV", O_MV},   {"MOVE", O_MV}};

// The path of a name from the current path, without its final '\'; false when refused.
bool op_path(const char *name, char *path, std::string &host)
{
    // There is no area check here: these operations reach the whole drive, and fs_command calls
    // fs_fileop for a sysop only. Another caller would have to keep that condition.
    snprintf(path, FS_PATHMAX + 1, "%s", ses().fspath);
    if (!fs_makepath(path, name))
        return false;
    drop_final(path);
    if (!pf_dospath(path, host)) {
        put_ms<170>(path);
        return false;
    }
    return true;
}

void op_copy(char *arg, bool move)
{
    // Split at the last blank, so the old name may contain blanks and the new one may not: "my
    // file.txt b.txt" copies "my file.txt" to "b.txt". This relies on the caller having trimmed
    // the end; otherwise the new name would be empty.
    char *blank = strrchr(arg, ' ');
    if (!*arg || !blank) {
        fs_syntax(move ? "MV" : "CP", "<OldName> <NewName>");
        return;
    }
    *blank = 0;
    rtrim(arg);
    char oldp[FS_PATHMAX + 1], newp[FS_PATHMAX + 1];
    std::string oldh, newh;
    if (!op_path(arg, oldp, oldh) || !op_path(blank + 1, newp, newh))
        return;
    if (!regfile_time(oldh.c_str())) {
        put_ms<170>(oldp);
        return;
    }
    // An existing target is refused, so neither copying nor moving replaces a file.
    if (regfile_time(newh.c_str())) {
        put_ms<174>(newp);
        return;
    }
    putf("%s file %s to %s.\n", move ? "Moving" : "Copying", oldp, newp);
    // A move is a copy followed by a delete. After a failed copy the function returns first, so
    // the source survives.
    if (filecopy(oldh.c_str(), newh.c_str())) {
        putf("Error.\n");
        return;
    }
    if (move)
        filedel(oldh.c_str());
}
} // namespace

int fs_fileop(char *line)
{
    const char *words[sizeof oprows / sizeof *oprows + 1];
    int k = 0;
    for (const oprow &r : oprows)
        words[k++] = r.word;
    words[k] = nullptr;
    // Only this cursor moves and the argument is copied out, so `line` stays whole: fs_command
    // still quotes it when the word is unknown. The return value 0 means "not my word"; 1 means
    // handled, even if the operation failed.
    const char *cursor = line;
    int i = kwlookup(words, &cursor, 0);
    if (!i)
        return 0;
    char arg[FS_LINEMAX + 1];
    snprintf(arg, sizeof arg, "%s", cursor);
    rtrim(arg);
    char path[FS_PATHMAX + 1];
    std::string host;
    struct stat st;
    switch (oprows[i - 1].kind) {
    case O_MD:
        if (!*arg)
            fs_syntax("MD", "<DirName>");
        else if (op_path(arg, path, host)) {
            // lstat looks at the name itself, so even a link that leads nowhere counts as
            // existing.
            if (lstat(host.c_str(), &st) == 0)
                putf("File or directory %s already exists.\n", path);
            else if (mkdir(host.c_str(), 0755) == 0)
                putf("Directory %s created.\n", path);
            else
                putf("Directory %s could not be created.\n", path);
        }
        break;
    case O_RD:
        if (!*arg)
            fs_syntax("RD", "<DirName>");
        else if (op_path(arg, path, host)) {
            // rmdir takes only an empty directory; one with contents ends in "could not be
            // removed" and keeps its files.
            if (!isdir(host.c_str()))
                putf("Directory %s does not exist.\n", path);
            else if (rmdir(host.c_str()) == 0)
                putf("Directory %s removed.\n", path);
            else
                putf("Directory %s could not be removed.\n", path);
        }
        break;
    case O_CP:
    case O_MV:
        op_copy(arg, oprows[i - 1].kind == O_MV);
        break;
    case O_RM:
        if (!*arg)
            fs_syntax("RM", "<FileName>");
        else if (op_path(arg, path, host)) {
            if (!regfile_time(host.c_str()))
                putf("File %s does not exist.\n", path);
            else if (filedel(host.c_str()) == 0)
                putf("File %s deleted.\n", path);
            else
                putf("File %s could not be deleted.\n", path);
        }
        break;
    }
    return 1;
}

// --- one command -----------------------------------------------------------------------------------
void fs_command(char *input)
{
    settaskfn("dudadado");
    session_t &s = ses();
    char line[FS_LINEMAX + 2];
    // An overlong input is replaced by an empty line and not cut, since a cut command could act on
    // a different, shorter name. The message follows further down.
    if (strlen(input) > (size_t)FS_LINEMAX) {
        line[0] = 0;
    } else
        snprintf(line, sizeof line, "%s", input);
    if (s.fsmode)
        trace(0, 0, s.call, "fs %s", input);
    // Switched off (also while the session was in it): every command says so.
    if (fs_off()) {
        fs_resetpath(s.fspath);
        put_ms<183>();
        return;
    }
    if (needs_reset(s.fspath))
        fs_resetpath(s.fspath);
    // Checked again at every command, because the areas are read from the configuration each time
    // and may no longer include the user's directory. A sysop may stand outside them.
    if (!s.sysop && !fs_access(s.fspath, 1))
        fs_resetpath(s.fspath);
    if (strlen(input) > (size_t)FS_LINEMAX)
        putf("Sorry, input too long\n");
    if (s.fsmode) {
        put_char('\n');
        char cmd[100];
        snprintf(cmd, sizeof cmd, "fs: %.95s", line);
        settaskcmd(cmd);
    }
    strrepl_all(line, '/', '\\');

    // A drive alone: the first area on it.
    if (strlen(line) == 2 && line[1] == ':' && upcase(line[0]) >= 'A' && upcase(line[0]) <= 'Z') {
        // Areas are searched in the order of FSPATH, so with two on the same drive the first wins.
        // A sysop can also go to the root of C: when no area lies on it.
        line[0] = (char)(upcase(line[0]) - 'A' + 'a');
        for (const fsarea &a : fs_areas())
            if (upcase(a.norm[0]) == upcase(line[0])) {
                snprintf(s.fspath, sizeof s.fspath, "%s", a.norm.c_str());
                return;
            }
        if (s.sysop && line[0] == 'c') {
            const char root[] = {line[0], ':', '\\', 0};
            setfield(s.fspath, root);
        } else
            putf("Drive %s not available.\n", line);
        return;
    }

    const char *cursor = line;
    const fsrow *row = fs_lookup(&cursor);
    char arg[FS_LINEMAX + 1];
    // The argument is a copy, so that `line` remains intact for the utilities, the sysop's
    // operations and the error answer.
    snprintf(arg, sizeof arg, "%s", cursor + blankcount(cursor));
    rtrim(arg);
    if (!row) {
        // A utility with flag F, then the sysop's file operations.
        char copy[sizeof line];
        memcpy(copy, line, sizeof copy);
        // Raised for the call, so a utility sees a nonzero fsmode even when the command was given
        // from outside command mode. Counting up and down restores the former value, 0 or 1.
        s.fsmode++;
        bool done = features && features->runutils && runutil_exec(copy);
        s.fsmode--;
        // Utilities come first: one named like a file operation, such as COPY, takes its place.
        // Whatever neither accepts is answered as unknown, except an empty line, which stays
        // silent.
        if (!done && s.sysop)
            done = fs_fileop(line);
        char *rest = line + blankcount(line);
        if (!done && *rest)
            put_ms<81>(rest);
        return;
    }
    switch (row->kind) {
    case K_PATH: fs_showareas(); break;
    case K_DIR: r_dir(arg, true); break;
    case K_LS: r_dir(arg, false); break;
    case K_CD: r_cd(arg); break;
    case K_CDUP: r_cd(".."); break;
    case K_GET: transfer<fio_text>(arg, 1, K_GET); break;
    case K_PUT: transfer<fio_text>(arg, 2, K_PUT); break;
    case K_BGET: transfer<fio_autobin>(arg, 1, K_BGET); break;
    case K_BPUT: transfer<fio_autobin>(arg, 2, K_BPUT); break;
    case K_YGET: transfer<fio_yapp>(arg, 1, K_YGET); break;
    case K_YPUT: transfer<fio_yapp>(arg, 2, K_YPUT); break;
    case K_HELP: r_help(arg); break;
    case K_QUIT:
        // QUIT given from outside command mode has nothing to leave and says nothing.
        if (s.fsmode)
            put_ms<184>();
        s.fsmode = 0;
        break;
    case K_CMDMODE:
        // Asking for command mode while in it changes nothing, so the introduction is not sent
        // twice.
        if (!s.fsmode) {
            fs_intro();
            s.fsmode = 1;
        }
        break;
    case K_BMAIL: r_bmail(arg); break;
    case K_IGNORE: break;
    }
}
