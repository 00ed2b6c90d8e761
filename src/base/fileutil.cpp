// File routines over the file semaphores (delete, move, copy, times, directory
// creation), the one safe way to replace a rebuilt file, the name search in
// 128-byte record indexes (list.qvl and its kin), command options and message
// ranges, the prompt makros (%a..%w), and the tests on the current session:
// the automatic sysop links of asysop.qvl ("<call> <uplink|none> <downlink|none>"
// per line), the notice back to a sender, radio or not, board completion.
#include "base/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"


namespace {
// Flushes a file's contents to disk; false when it cannot be opened or synced.
bool synced(const char *path)
{
    // fsync works on the file and not on one writer's descriptor, so a fresh read-only descriptor
    // is enough after the writer has closed its own.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int r = fsync(fd);
    close(fd);
    return r == 0;
}

// Moves `work` over `path` on another file system: copied beside `path` under
// a work name (no task switch on the way), synced, renamed; then `work` goes.
// 0 or -1 (nothing of the copy left).
int move_across(const char *work, const char *path)
{
    // dirname_of answers in a static buffer, so its text is copied into a string before anything
    // else can overwrite it.
    std::string dir = dirname_of(path);
    std::string near = dir + workname_in(dir.c_str(), ".$$$") + ".$$$";
    int in = open(work, O_RDONLY | O_CLOEXEC);
    // O_EXCL makes the open fail if the name has appeared meanwhile. A missing `work` leaves `out`
    // at -1, so `ok` starts false and the copy loop is skipped.
    int out = in < 0 ? -1 : open(near.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n;
    // A read of 0 is the end of the file and leaves `ok` true; a read error or a short write makes
    // it false and ends the loop.
    while (ok && (n = read(in, buf, sizeof buf)) != 0)
        ok = n > 0 && write(out, buf, (size_t)n) == n;
    ok = ok && fsync(out) == 0;
    // close stands before `&& ok` so that it runs after a failure too, and its own error still
    // counts as a failed copy.
    if (out >= 0)
        ok = close(out) == 0 && ok;
    if (in >= 0)
        close(in);
    // Both names are in the same directory, so the rename is atomic: a reader of `path` finds the
    // old contents or the complete new ones. `work` is deleted after that, so a failure here
    // leaves it in place.
    if (!ok || rename(near.c_str(), path)) {
        unlink(near.c_str());
        return -1;
    }
    unlink(work);
    return 0;
}

// Waits in steps of `ms` while another task holds the file.
void wait_unused(const char *path, uint16_t step)
{
    // Where no task switch is possible the holder could not run to release the file, and waiting
    // would go on for good. The loop then ends at once and the caller goes on although the file is
    // still held.
    while (sema_test(path) && t_canswitch())
        wdelay(step);
}

bool stat_of(const char *path, struct stat &st) { return path && *path && stat(path, &st) == 0; }

bool equal_blind(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (upcase(*a) != upcase(*b))
            return false;
    // Both texts must end together: "AB" and "ABC" leave the loop at the end of the shorter one
    // and differ here.
    return *a == *b;
}

// Reads record i of an index into buf (IDXREC bytes); false when short.
bool readrec(int fd, uint32_t i, char *buf)
{
    if (lseek(fd, (off_t)i * IDXREC, SEEK_SET) < 0)
        return false;
    // One read may deliver less than was asked for, so the record is collected in pieces. The end
    // of the file inside a record counts as short.
    size_t got = 0;
    while (got < (size_t)IDXREC) {
        ssize_t r = read(fd, buf + got, IDXREC - got);
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

void seekrec(int fd, uint32_t i) { lseek(fd, (off_t)i * IDXREC, SEEK_SET); }

uint32_t records_of(int fd)
{
    off_t end = lseek(fd, 0, SEEK_END);
    // A partial record at the end is not counted: 300 bytes hold 2 records. The seek leaves the
    // file at its end, so callers set the position themselves afterwards.
    return end > 0 ? (uint32_t)(end / IDXREC) : 0;
}

// The buffer that keeps the record read last: the session's line buffer.
char *recbuf()
{
    // Every readname overwrites the first 128 bytes of this buffer, so whatever the session's line
    // buffer held before a search is lost. Without a session one static buffer is shared.
    static char own[IDXREC + 1];
    return cursession ? cursession->linebuf : own;
}

// Reads record i into the record buffer, cut after its name; false when short.
bool readname(int fd, uint32_t i)
{
    char *b = recbuf();
    bool ok = readrec(fd, i, b);
    // The cut lets f2time see the name alone. A failed read empties the buffer, so that the name
    // of an earlier record is not taken for this one's.
    b[7] = 0;
    if (!ok)
        b[0] = 0;
    return ok;
}

// Negative when the record's name sorts before `name`, positive when after it. The comparison
// respects letter case.
int cmpname(const char *name) { return strncmp(recbuf(), name, 7); }

// The time of the record buffer's name; a damaged name (blank or empty) is 0.
uint32_t nametime()
{
    const char *b = recbuf();
    return (b[0] && b[0] != ' ') ? f2time(b) : 0;
}

// The opening of both searches: the last record read, its time. -1 no file,
// 0 an empty index, else 1.
int search_begin(int fd, const char *fn, uint32_t &n, uint32_t &t, int *found)
{
    *found = 0;
    // Both results are set before the first way out, so the searches can return `t` at once when
    // there is no file or no record.
    t = 0;
    if (fd < 0) {
        trace(2, 0, fn, "no file");
        return -1;
    }
    n = records_of(fd);
    if (!n || !readname(fd, n - 1)) {
        lseek(fd, 0, SEEK_SET);
        return 0;
    }
    t = nametime();
    return 1;
}

uint32_t user_mask(const user_t &u, int kind)
{
    // In 0 to 5 an even kind and the odd one after it form a pair of "i" and "u" masks. apply_opts
    // relies on this when it adds 1 for user mail, so the numbers cannot be reordered alone.
    switch (kind) {
    case 0: return u.idir;
    case 1: return u.udir;
    case 2: return u.ilist;
    case 3: return u.ulist;
    case 4: return u.iread;
    case 5: return u.uread;
    case 6: return u.check;
    case 7: return u.ps;
    }
    return 0;
}

// `text` begins with `prefix`, letter case ignored.
bool prefix_blind(const char *text, const char *prefix)
{
    // A text shorter than the prefix fails at its terminating zero, so the loop does not read past
    // it. An empty prefix fits every text.
    for (; *prefix; text++, prefix++)
        if (upcase(*text) != upcase(*prefix))
            return false;
    return true;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
} // namespace

// --- files ---------------------------------------------------------------------
int filedel(const char *path)
{
    wait_unused(path, 107);
    resetreadonly(path);
    return unlink(path) ? -1 : 0;
}

int filemove(const char *from, const char *to)
{
    wait_unused(from, 124);
    wait_unused(to, 125);
    resetreadonly(from);
    // The copy is the way out when rename fails, for example between file systems. The source is
    // deleted only after a complete copy; if that deletion fails, both files exist and the result
    // is -1.
    if (rename(from, to) == 0)
        return 0;
    if (filecopy(from, to))
        return -1;
    return filedel(from);
}

int filecopy(const char *from, const char *to)
{
    FILE *in = s_fopen(from, "srb");
    if (!in)
        return -1;
    FILE *out = s_fopen(to, "swb");
    if (!out) {
        s_fclose(in);
        return -1;
    }
    char *buf = (char *)t_malloc(8192, "copy");
    int r = buf ? 0 : -1;
    while (buf) {
        size_t n = fread(buf, 1, 8192, in);
        if (n && fwrite(buf, 1, n, out) != n) {
            r = -1;
            break;
        }
        // Other tasks run between the blocks, so copying a long file does not hold up the program.
        // The block is on the heap because it has to survive these switches.
        waitevent(EV_TURN);
        // fread gives less than a full block at the end of the file and on an error alike; ferror
        // tells the two apart.
        if (n < 8192) {
            if (ferror(in))
                r = -1;
            break;
        }
    }
    if (buf)
        t_free(buf);
    s_fclose(in);
    // Closing writes out what is still buffered, so a full disk may show only here; the result
    // therefore counts as part of the copy.
    if (s_fclose(out))
        r = -1;
    return r;
}

uint32_t filesize(const char *path)
{
    struct stat st;
    return stat_of(path, st) ? (uint32_t)st.st_size : 0;
}

uint32_t filetime(const char *path)
{
    struct stat st;
    return stat_of(path, st) ? (uint32_t)st.st_mtime : 0;
}

uint32_t regfile_time(const char *path)
{
    struct stat st;
    return stat_of(path, st) && S_ISREG(st.st_mode) ? (uint32_t)st.st_mtime : 0;
}

int isdir(const char *path)
{
    size_t len = path ? strlen(path) : 0;
    if (len >= 2 && !strcmp(path + len - 2, ".."))
        return 1;
    struct stat st;
    return stat_of(path, st) && S_ISDIR(st.st_mode) ? 1 : 0;
}

int setfiletime(const char *path, uint32_t dostime)
{
    if (!dostime)
        return 0;
    struct tm tm{};
    // The date holds 7 bits of years since 1980, 4 of month and 5 of day; the time 5 bits of hour,
    // 6 of minute and 5 of seconds halved. 0x3198 gives 24, 12 and 24, which is 24 December 2004,
    // with tm_year 104.
    uint32_t date = dostime >> 16, time = dostime & 0xFFFF;
    tm.tm_year = (int)(date >> 9) + 80;
    tm.tm_mon = (int)((date >> 5) & 15) - 1;
    tm.tm_mday = (int)(date & 31);
    tm.tm_hour = (int)(time >> 11);
    tm.tm_min = (int)((time >> 5) & 63);
    tm.tm_sec = (int)(time & 31) * 2;
    // A value that is no date (month 13, day 0, 25 o'clock ...) sets nothing.
    struct tm back = ltime(mk_time(tm));
    // mk_time carries an excess into the next field, so 31 April comes back as 1 May and differs.
    // The year need not be compared: a carry into it changes the month as well.
    if (back.tm_mon != tm.tm_mon || back.tm_mday != tm.tm_mday || back.tm_hour != tm.tm_hour ||
        back.tm_min != tm.tm_min || back.tm_sec != tm.tm_sec)
        return 0;
    int fd = s_open(path, "srb");
    if (fd < 0)
        return 0;
    struct timespec ts[2];
    // The fields are converted as they stand, without a zone, and the access time is set along
    // with the modification time.
    ts[0].tv_sec = ts[1].tv_sec = (time_t)mk_time(tm);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    int r = futimens(fd, ts);
    s_close(fd);
    return r == 0 ? 1 : 0;
}

int xmkdir(const char *path)
{
    // The limit protects the copy in `p`: 50 characters and the terminating zero fit its 52 bytes.
    if (strlen(path) > 50) {
        trace(3, 0, "xmkdir", "path %s too long", path);
        return -1;
    }
    char p[52];
    strcpy(p, path);
    for (char *c = p; *c; c++)
        *c = *c == '\\' ? '/' : (*c >= 'A' && *c <= 'Z') ? (char)(*c + 32) : *c;
    int r = 0;
    for (char *c = p;; c++) {
        // The path is cut at each separator in turn, so that `p` names one level at a time:
        // "a/b/c" is handled as "a", "a/b" and "a/b/c". The character is put back before the next
        // step.
        if (*c && *c != '/')
            continue;
        char keep = *c;
        *c = 0;
        struct stat st;
        // A leading, doubled or trailing slash has no level of its own before it and is passed
        // over, so "/a//b/" makes two directories.
        if (p[0] && c > p && c[-1] != '/') {
            if (stat(p, &st) == 0 && !S_ISDIR(st.st_mode)) {
                // A board name must never cost a message: only an empty file goes.
                if (st.st_size == 0 && unlink(p) == 0)
                    trace(2, 0, "xmkdir", "file %s erased", p);
                else {
                    trace(2, 0, "xmkdir", "file %s in the way, kept", p);
                    return -1;
                }
            }
            if (stat(p, &st) == 0 && S_ISDIR(st.st_mode))
                r = 0;
            else
                r = mkdir(p, 0755) ? -1 : 0;
        }
        *c = keep;
        if (!keep)
            return r;
    }
}

char *add_ext(char *name, char *ext)
{
    static char buf[80];
    for (char *c = name; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c + 32);
    for (char *c = ext; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c + 32);
    if (strchr(name, '.'))
        return name;
    snprintf(buf, sizeof buf, "%s.%s", name, ext);
    return buf;
}

void slashes(char *path)
{
    for (; *path; path++)
        if (*path == '\\')
            *path = '/';
}

char *sysop_path(char *name)
{
    if (!name || !*name)
        return name;
    slashes(name);
    // The name is tried as typed first, so an existing file with capitals stays reachable.
    // Otherwise the whole path is lower-cased, its directories included.
    if (access(name, F_OK) == 0)
        return name;
    for (char *p = name; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return name;
}

const char *dirname_of(const char *path)
{
    static char buf[256];
    snprintf(buf, sizeof buf, "%s", path);
    slashes(buf);
    char *last = strrchr(buf, '/');
    if (last)
        last[1] = 0;
    else
        buf[0] = 0;
    return buf;
}

// The comparison is in KB: a size of 1048576 bytes asks for 1024 + 1000 = 2024.
int disk_short(uint32_t size) { return dfree(".", 0) < size / 1024 + 1000 ? 1 : 0; }

char *ext_name(const char *path, const char *ext, char *out, unsigned size)
{
    const char *slash = strrchr(path, '/');
    // A dot counts only behind the last slash, so "a.b/init" with "bak" becomes "a.b/init.bak" and
    // the directory name stays whole.
    const char *dot = strrchr(path, '.');
    int base = (dot && (!slash || dot > slash)) ? (int)(dot - path) : (int)strlen(path);
    snprintf(out, size, "%.*s.%s", base, path, ext);
    return out;
}

namespace {
// A rename or link is made durable with its directory.
void sync_dir_of(const char *path)
{
    const char *dir = dirname_of(path);
    int dfd = open(*dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a symbolic link that points nowhere also counts as a name in
    // use.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
} // namespace

int file_replace(const char *work, const char *path, int flags)
{
    // The new contents reach the disk before any name points at them.
    if (!synced(work))
        return -1;
    wait_unused(path, 125);
    struct stat st;
    if (!(flags & FR_NOBAK) && stat(path, &st) == 0) {
        char bak[80];
        ext_name(path, "bak", bak, sizeof bak);
        // The old backup has to go first because link fails on an existing name. Where no hard
        // link can be made the backup is a copy; if that fails too, the replacement stops before
        // `path` is touched.
        filedel(bak);
        if (link(path, bak) && filecopy(path, bak))
            return -1;
    }
    resetreadonly(path);
    // Only a rename across file systems (EXDEV) is worth a second try by copying; any other error
    // would not be cured by it.
    if (rename(work, path) && (errno != EXDEV || move_across(work, path)))
        return -1;
    sync_dir_of(path);
    return 0;
}

int pair_commit(const filepair &p, pair_stage_fn stage)
{
    bool ok = file_replace(p.recwork, p.recready, FR_NOBAK) == 0;
    if (ok && stage)
        stage(1);
    if (!ok || file_replace(p.hashwork, p.hashready, FR_NOBAK)) {
        // Traced before the deletions, since these may change errno. Without a ready hash the pair
        // is not committed, so ready records are dropped along with the work files.
        trace(2, 0, "pair_commit", "%s errno=%d", p.recs, errno);
        for (const char *f : {p.recwork, p.hashwork, p.recready})
            filedel(f);
        return -1;
    }
    if (stage)
        stage(2);
    // The pair is committed by now, so a failure from here on no longer drops it: the ready hash
    // stays for a later pair_finish.
    return pair_finish(p, stage);
}

int pair_finish(const filepair &p, pair_stage_fn stage)
{
    struct stat st;
    // The ready hash is the mark of a commit. Without it, whatever is left belongs to an
    // unfinished rebuild and is removed.
    if (stat(p.hashready, &st) != 0) {
        for (const char *f : {p.recready, p.recwork, p.hashwork})
            unlink(f);
        return 0;
    }
    // Between the two replacements no other task may open the pair.
    t_lock();
    int r = 0;
    // Missing ready records beside a ready hash mean that an earlier call stopped after placing
    // them, so only the hash remains to be done. The hash must go last: placed first, a stop in
    // between would leave no ready hash, and the next call would delete the new records.
    if (stat(p.recready, &st) == 0 && file_replace(p.recready, p.recs)) {
        trace(2, 0, "pair_finish", "replace %s errno=%d", p.recs, errno);
        r = -1;
    } else {
        if (stage)
            stage(3);
        if (file_replace(p.hashready, p.hash)) {
            trace(2, 0, "pair_finish", "replace %s errno=%d", p.hash, errno);
            r = -1;
        }
    }
    t_unlock(0);
    return r;
}

int file_commit_new(const char *work, const char *path)
{
    if (!synced(work))
        return -1;
    // A hard link is made only where no name is: an existing file is never replaced.
    if (link(work, path) != 0)
        return errno == EEXIST ? 1 : -1;
    // After the link both names lead to the same file, so removing `work` leaves the contents
    // under `path`. A failed link returns earlier and keeps `work`.
    unlink(work);
    sync_dir_of(path);
    return 0;
}

const char *uniqname_in(const char *dir, const char *ext, bool (*taken)(const char *name, void *arg), void *arg)
{
    for (;;) {
        const char *name = uniqname(0);
        std::string path = std::string(dir && *dir ? dir : ".") + "/" + name + (ext ? ext : "");
        std::string lower = path;
        for (char &c : lower)
            c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // The lower-case form is tested too, because on a file system that respects case the same
        // name in small letters would be a different file. `taken` is asked only when no such file
        // exists.
        if (exists(path) || exists(lower) || (taken && taken(name, arg)))
            continue;
        return name;
    }
}

const char *workname_in(const char *dir, const char *ext)
{
    // A counter of this run, begun from the clock so that a restart does not
    // begin where the last run began; a name left from an earlier run is skipped.
    constexpr uint64_t SPAN = 78364164096ull;   // 36^7
    static uint64_t next;
    static char name[8];
    // The start moves on by 32 for each second of the clock, so a run begun 100 seconds later
    // starts 3200 names further on. The + 1 keeps `next` from being 0, which stands for not begun.
    if (!next)
        next = (uint64_t)now_utc() * 32 % SPAN + 1;
    for (;;) {
        uint64_t v = next++ % SPAN;
        // The digits are filled from the right in base 36 with leading zeros, so the name has 7
        // characters for every value: 37 gives the digits 0 0 0 0 0 1 1.
        for (int i = 6; i >= 0; i--, v /= 36)
            name[i] = digit36((int)(v % 36));
        name[7] = 0;
        std::string path = std::string(dir && *dir ? dir : ".") + "/" + name + (ext ? ext : "");
        std::string lower = path;
        for (char &c : lower)
            c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!exists(path) && !exists(lower))
            return name;
    }
}

// --- record index search ------------------------------------------------------------
uint32_t seek_fname(int fd, const char *name, int *found, int fallback)
{
    uint32_t n, t;
    int begun = search_begin(fd, "seek_fname", n, t, found);
    if (begun <= 0)
        return t;
    uint32_t last = n - 1;
    // The last record is compared first: a name beyond it cannot be in a sorted index, and the
    // binary search is skipped. The search below also relies on this record being known not to
    // match.
    int c = cmpname(name);
    if (c == 0) {
        // Reading moved the file behind the record, so it is set back for the caller to read the
        // whole record.
        seekrec(fd, last);
        *found = 1;
        return t;
    }
    if (c > 0 && last > 0) {
        // Uniform binary search over a power-of-two range: probes past the
        // last record count as greater without reading (the last one is known).
        uint32_t pow2 = 1;
        // With 10 records `last` is 9, the range 16 and the first probe 7. For a name in record 8
        // the probes are 7 (smaller), 11 and 9 (taken as greater, unread) and 8, which matches.
        while (pow2 <= last)
            pow2 <<= 1;
        uint32_t step = pow2 / 2;
        int64_t probe = (int64_t)step - 1;
        for (;;) {
            int r = 1;
            if (probe < (int64_t)last) {
                if (!readname(fd, (uint32_t)probe))
                    break;
                r = cmpname(name);
                // `c` keeps the result of the last record really read; a probe beyond the end
                // changes only `r`.
                c = r;
            }
            if (r == 0) {
                seekrec(fd, (uint32_t)probe);
                *found = 1;
                return t;
            }
            if (step < 2)
                break;
            step /= 2;
            probe += r < 0 ? (int64_t)step : -(int64_t)step;
        }
    }
    if (c > 0)
        lseek(fd, 0, SEEK_SET);
    // The search from the end also finds a name in an index that is out of order, at the cost of
    // reading up to every record. It sets `found` anew; `t` stays as it is.
    if (fallback)
        seek_fname_all(fd, name, found);
    return t;
}

uint32_t seek_fname_all(int fd, const char *name, int *found)
{
    uint32_t n, t;
    if (search_begin(fd, "seek_fname_all", n, t, found) <= 0)
        return t;
    int c = 0;
    // Going from the newest record back, a name that occurs twice is found at its later place.
    for (uint32_t i = n; i-- > 0;) {
        if (!readname(fd, i))
            break;
        c = cmpname(name);
        if (c == 0) {
            seekrec(fd, i);
            *found = 1;
            return t;
        }
    }
    if (c > 0)
        lseek(fd, 0, SEEK_SET);
    return t;
}

int seek_back(int fd, int n)
{
    uint32_t recs = records_of(fd);
    bool every = cursession && (cursession->options & (1u << ('V' - 'A')));
    int count = 0;
    // A buffer of its own leaves the session's line buffer untouched, unlike the two searches by
    // name.
    char buf[IDXREC];
    for (uint32_t i = recs; i-- > 0 && n > 0;) {
        if (!readrec(fd, i, buf))
            break;
        if (every || buf[14] == '>') {
            if (++count == n) {
                seekrec(fd, i);
                return 1;
            }
        }
    }
    lseek(fd, 0, SEEK_SET);
    return count;
}

// --- options and ranges --------------------------------------------------------------------
uint32_t scan_opts(char *arg, uint32_t *setmask)
{
    uint32_t set = 0, clear = 0;
    char *p = arg;
    for (;;) {
        while (*p == ' ' || *p == ',' || *p == '\r')
            p++;
        // A '-' without a letter after it ends the options, so a range such as "-7" is left for
        // parse_range.
        if (*p != '-' || !is_letter(p[1]))
            break;
        *p++ = ' ';
        while (is_letter(*p)) {
            // Letter A is bit 0. "-ab- -c+ 5" sets bits 0 and 2 (5) and clears bit 1 (2), and only
            // the "5" remains; blanking keeps the rest of the argument at its place.
            uint32_t bit = 1u << (upcase(*p) - 'A');
            *p++ = ' ';
            if (*p == '-') {
                clear |= bit;
                *p++ = ' ';
                break;
            }
            set |= bit;
            if (*p == '+') {
                *p++ = ' ';
                break;
            }
        }
    }
    if (setmask)
        *setmask = set;
    return ~clear;
}

uint32_t parse_opts(char *arg)
{
    uint32_t set;
    uint32_t keep = scan_opts(arg, &set);
    if (cursession) {
        cursession->optset = set;
        cursession->optkeep = keep;
    }
    return keep;
}

int apply_opts()
{
    session_t *s = cursession;
    if (!s)
        return 0;
    if (s->optkind < 0 || s->optkind > 7)
        s->optkind = 0;
    if (!(s->optkind & 1) && s->usermail)
        s->optkind++;
    // The letters switched on are added last, so they win over the user's mask and over a clearing
    // of the same letter. Mask 5 with A cleared and B set gives (5 & ~1) | 2 = 6.
    s->options = (user_mask(s->user, s->optkind) & s->optkeep) | s->optset;
    // Bit 2 is letter C. It can only switch `continuous` on here; a value already set stays.
    if (!s->continuous)
        s->continuous = (s->options >> 2) & 1;
    return s->continuous;
}

namespace {
// Reads a number that begins with 1..9; false when there is none.
bool range_number(const char *&p, uint32_t &v)
{
    if (*p < '1' || *p > '9')
        return false;
    uint64_t x = 0;
    while (is_digit(*p)) {
        x = x * 10 + (uint64_t)(*p++ - '0');
        // Held at the u32 maximum after each digit, so a number of any length cannot overflow the
        // 64-bit sum.
        if (x > 0xFFFFFFFFu)
            x = 0xFFFFFFFFu;
    }
    v = (uint32_t)x;
    return true;
}
} // namespace

void parse_range(char *arg)
{
    if (!cursession)
        return;
    session_t *s = cursession;
    s->rangefrom = 1;
    s->rangeto = 0xFFFFFFFFu;
    s->rangeset = 0;
    char *w = arg;
    while (*w) {
        while (*w == ' ')
            w++;
        if (!*w)
            break;
        const char *p = w;
        // "5" gives 5 to 5, "5-" gives 5 to the maximum and "-7" gives 0 to 7.
        uint32_t from = 0, to = 0xFFFFFFFFu;
        bool ok;
        if (*p == '-') {
            p++;
            ok = range_number(p, to);
        } else if ((ok = range_number(p, from))) {
            to = from;
            if (*p == '-') {
                p++;
                to = 0xFFFFFFFFu;
                if (is_digit(*p))
                    ok = range_number(p, to);
            }
        }
        // The range must fill its whole word, so "24.12" is none, nor is "9-3" with its ends
        // reversed. Such words stay in the argument and the search goes on with the next.
        if (ok && (*p == ' ' || !*p) && from <= to) {
            s->rangefrom = from;
            s->rangeto = to;
            s->rangeset = 1;
            // With text behind it the range is blanked and the rest keeps its place; as the last
            // word it is cut off by ending the argument there.
            if (*p)
                memset(w, ' ', (size_t)(p - w));
            else
                *w = 0;
            return;
        }
        while (*w && *w != ' ')
            w++;
    }
}

// --- prompt makros ------------------------------------------------------------------------
char *chartomakro(char letter, char *out)
{
    session_t *s = cursession;
    // Without a session `u` is null, and each makro that needs the user or the session has a
    // substitute text or number.
    const user_t *u = s ? &s->user : nullptr;
    const unsigned n = MAKROLEN;
    out[0] = 0;
    switch (letter) {
    case '%': snprintf(out, n, "%%"); break;
    case 'a': snprintf(out, n, "%d", cpuload()); break;
    case 'b': snprintf(out, n, "%.30s", s ? s->board : ""); break;
    case 'c': snprintf(out, n, "%.9s", s ? s->call : ""); break;
    case 'd': snprintf(out, n, "%s", datestr(now_utc(), 2)); break;
    case 'e': snprintf(out, n, "%lu", (unsigned long)checkcount()); break;
    case 'f': snprintf(out, n, "%d", l2_rawmax() / 3); break;
    case 'h': snprintf(out, n, "%d", u ? u->helplevel : 0); break;
    case 'i': snprintf(out, n, "%s", s ? datestr(s->login_time, 4) : ""); break;
    case 'j': snprintf(out, n, "%s", s && s->sysop ? "#" : ">"); break;
    case 'k': snprintf(out, n, "%lu", (unsigned long)(filesize("check.qvl") / IDXREC)); break;
    case 'l': snprintf(out, n, "%s", u && u->lastlogin ? datestr(u->lastlogin, 12) : "Never"); break;
    case 'm': snprintf(out, n, "%s", cfg.boxcall); break;
    case 'n': snprintf(out, n, "%.14s", u ? u->name : ""); break;
    case 'o': snprintf(out, n, "%d", userlist(0)); break;
    case 'p': snprintf(out, n, "%s", durstr(curtask ? (int32_t)curtask->cputicks : 0, 3)); break;
    case 'r': snprintf(out, n, "\n"); break;
    case 's': snprintf(out, n, "%s", freemem(0)); break;
    case 't': snprintf(out, n, "%s", datestr(now_utc(), 4)); break;
    case 'u': snprintf(out, n, "%s", durstr((int32_t)(now_utc() - starttime), 0)); break;
    case 'v': snprintf(out, n, "1.06"); break;
    case 'w': snprintf(out, n, "%lu Bytes", s ? (unsigned long)s->rxbytes + s->txbytes : 0ul); break;
    // An unknown letter comes out as typed, with its '%'.
    default: snprintf(out, n, "%%%c", letter); break;
    }
    return out;
}

char *makro_expand(const char *text, char *out)
{
    size_t len = 0;
    for (const char *t = text; *t; t++) {
        if (*t == '%' && t[1]) {
            char m[MAKROLEN];
            chartomakro(*++t, m);
            size_t ml = strlen(m);
            // A makro that does not fit is left out whole, and the expansion ends there. A plain
            // character may still take place 80, which leaves the last of the 81 bytes for the
            // zero.
            if (len + ml > 79)
                break;
            memcpy(out + len, m, ml);
            len += ml;
        } else {
            if (len > 79)
                break;
            out[len++] = *t;
        }
    }
    out[len] = 0;
    return out;
}

void newlines()
{
    int lf = cursession ? cursession->user.lf : 0;
    // A setting of 6 or more gives no line at all, not a limited number.
    for (int i = 0; i < lf && lf < 6; i++)
        put_char('\n');
}

// --- the current session ------------------------------------------------------------------------
int autosysop()
{
    session_t *s = cursession;
    if (!s)
        return 0;
    FILE *f = s_fopen("asysop.qvl", "lrt");
    if (!f)
        return 0;
    const char *down = curtask ? curtask->downlink : "";
    int hit = 0;
    char line[256];
    while (!hit && fgets(line, sizeof line, f)) {
        if (!strchr(line, '\n') && !feof(f)) {
            // The rest of an overlong line is no rule of its own.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n')
                ;
        }
        char call[12], up[12], dn[12];
        char *p = get_word(line, call, 11);
        p = get_word(p, up, 11);
        get_word(p, dn, 11);
        // A line with fewer than three words, such as an empty one, is no rule.
        if (!call[0] || !up[0] || !dn[0])
            continue;
        // In the uplink column "none" stands for an uplink equal to the box's own call, in the
        // downlink column for an empty downlink. Letter case is ignored throughout.
        hit = equal_blind(call, s->call) &&
              (equal_blind(up, s->uplink) || (equal_blind(s->uplink, cfg.boxcall) && equal_blind(up, "none"))) &&
              (equal_blind(dn, down) || (!down[0] && equal_blind(dn, "none")));
    }
    s_fclose(f);
    if (hit)
        trace(0, 0, "autosysop", "sysoplink for %s detected", s->call);
    return hit;
}

int route_known()
{
    session_t *s = cursession;
    if (!s)
        return 0;
    // A subject that begins with one of these texts gives 0 before any address is looked up;
    // letter case counts.
    for (const char *notice : {"UNKNOWN", "HOLD", "CP ", "New cal"})
        if (!strncmp(s->subject, notice, strlen(notice)))
            return 0;
    char from[8];
    snprintf(from, sizeof from, "%s", s->from);
    if (!call_ok(from) || !strcmp(s->from, s->to) || !s->usermail || s->type != 'P')
        return 0;
    // 1 means that the home-address table has no date for the sender; a sender it knows gives 0.
    return hadr_lastdate(from) == 0 ? 1 : 0;
}

// Asks how the task was started, not the channel text: a caller names that
// text himself through his last digipeater. Links are by radio; imports and the
// mailing-list server are not.
int via_radio()
{
    // Without a session or a task the answer is radio.
    if (!cursession || !curtask)
        return 1;
    return curtask->start != ST_IMPORT && curtask->start != ST_IMPORT_SYSOP && curtask->start != ST_MAILSV;
}

int board_complete_in(char *name, const char *(*lastname)(int))
{
    size_t len = strlen(name);
    if (len == 1)
        return 1;
    char w[8];
    // Only names of up to 7 characters fit `w` and are tested as a call; a call, like a single
    // character, returns 1 with the name unchanged.
    if (len < sizeof w) {
        memcpy(w, name, len + 1);
        if (call_ok(w))
            return 1;
    }
    const char *hit = nullptr;
    int candidates = 0;
    for (int i = 0; const char *b = lastname(i); i++) {
        // An exact name ends the search even when longer boards begin with it, so a complete name
        // is not reported as ambiguous.
        if (equal_blind(b, name))
            return 0;
        if (strlen(b) > len && prefix_blind(b, name)) {
            candidates++;
            hit = b;
        }
    }
    // The size of 9 matches the room the caller must provide and cuts a longer board name to 8
    // characters. With no candidate the name stays as typed; with several it is emptied after the
    // message.
    if (candidates == 1)
        snprintf(name, 9, "%s", hit);
    else if (candidates > 1) {
        put_ms<169>();
        name[0] = 0;
    }
    return 0;
}

int board_complete(char *name) { return board_complete_in(name, board_lastname); }
