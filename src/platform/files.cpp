// Streams and descriptors for the data files: POSIX open with close-on-exec,
// no share locks, and the DOS text mode (CR LF on disk, Ctrl-Z ends a read)
// done by a stream over our own read-ahead buffer.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opens, reads, writes and looks up files through POSIX calls. Both pf_fopen and pf_open go
// through open_file; pf_fopen then wraps the descriptor, giving binary modes a plain fdopen stream
// and text modes a cookie stream whose callbacks translate line ends between the C library and a
// textfile. Text reads run ahead of what the caller has seen, so writes and real seeks first call
// drop_readahead to move the descriptor back. pf_dospath leans on pf_listdir's sorted output to
// choose among names that differ only in case.
struct openmode {
    int flags;
    bool text;
    char stdio[3];   // "r", "w", "a", with '+' when both ways
};

// The order is letter, plus, then b or t, so "r+b" passes while "rb+" fails: its '+' is left over
// after the 'b'. On false, m may be partly filled.
bool parse_mode(const char *mode, openmode &m)
{
    if (!mode || !mode[0])
        return false;
    bool plus = mode[1] == '+';
    const char *rest = mode + 1 + plus;
    m.text = true;
    if (*rest == 'b' || *rest == 't') {
        m.text = *rest == 't';
        rest++;
    }
    if (*rest)
        return false;
    switch (mode[0]) {
    case 'r':
        m.flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    m.stdio[0] = mode[0];
    m.stdio[1] = plus ? '+' : 0;
    m.stdio[2] = 0;
    return true;
}

// Opens a descriptor and refuses directories, which DOS never opened as files.
int open_file(const char *path, int flags)
{
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    // A read-only open of a directory succeeds on POSIX, so the type is checked afterwards. errno
    // is set after close, which could overwrite it.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// A text stream. The C library stream above it is unbuffered, so every byte
// it has handed out is consumed here and the file position below is exact.
struct textfile {
    int fd;
    bool eof;                 // Ctrl-Z reached: nothing more until a seek
    size_t pos, len;          // read-ahead: buf[pos..len) not yet handed out
    char buf[4096];
};

// Reads the next block; keep1 keeps the last byte (a CR waiting for its LF).
ssize_t refill(textfile *t, bool keep1)
{
    size_t kept = 0;
    if (keep1) {
        // Needs at least one buffered byte. The CR moves to the front and read gets the 4095 bytes
        // behind it, so on end of file or error the CR is still there as buf[0], with len 1.
        t->buf[0] = t->buf[t->len - 1];
        kept = 1;
    }
    ssize_t n;
    do
        n = read(t->fd, t->buf + kept, sizeof t->buf - kept);
    while (n < 0 && errno == EINTR);
    t->pos = 0;
    t->len = kept + (n > 0 ? (size_t)n : 0);
    return n;
}

ssize_t text_read(void *cookie, char *out, size_t size)
{
    textfile *t = (textfile *)cookie;
    size_t got = 0;
    while (got < size && !t->eof) {
        if (t->pos == t->len) {
            ssize_t n = refill(t, false);
            if (n < 0)
                return got ? (ssize_t)got : -1;
            if (n == 0)
                break;
        }
        char c = t->buf[t->pos];
        if (c == 26) {
            // pos stays on the Ctrl-Z, so even after a position query clears eof the next read
            // meets it again and stops.
            t->eof = true;
            break;
        }
        if (c == '\r') {
            // A CR that is the last buffered byte cannot be judged yet. If refill finds the end of
            // the file, control falls through and the CR is handed out as a lone one.
            if (t->pos + 1 == t->len) {
                ssize_t n = refill(t, true);
                if (n < 0)
                    return got ? (ssize_t)got : -1;
                if (n > 0)
                    continue;   // look again with the next byte behind the CR
            } else if (t->buf[t->pos + 1] == '\n') {
                t->pos++;       // CR LF: only the LF is handed out
                continue;
            }
        }
        out[got++] = c;
        t->pos++;
    }
    return (ssize_t)got;
}

// Gives up the read-ahead, leaving the descriptor at the logical position.
int drop_readahead(textfile *t)
{
    if (t->pos == t->len)
        return 0;
    off_t back = (off_t)(t->len - t->pos);
    t->pos = t->len = 0;
    return lseek(t->fd, -back, SEEK_CUR) < 0 ? -1 : 0;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

ssize_t text_write(void *cookie, const char *data, size_t size)
{
    textfile *t = (textfile *)cookie;
    if (drop_readahead(t) < 0)
        return -1;
    char out[2048];
    size_t o = 0;
    for (size_t i = 0; i < size; i++) {
        if (o + 2 > sizeof out) {
            if (!write_all(t->fd, out, o))
                return -1;
            o = 0;
        }
        if (data[i] == '\n')
            out[o++] = '\r';
        out[o++] = data[i];
    }
    if (o && !write_all(t->fd, out, o))
        return -1;
    // Counts the caller's bytes, not those on disk: "a\nb" puts four bytes in the file but reports
    // three, since the C library compares the result with what it passed.
    return (ssize_t)size;
}

int text_seek(void *cookie, off64_t *offset, int whence)
{
    textfile *t = (textfile *)cookie;
    if (whence == SEEK_CUR && *offset == 0) {
        // A position asked for (ftell): the read-ahead stays, so reading a
        // file line by line with the position of each line costs no re-read.
        off_t r = lseek(t->fd, 0, SEEK_CUR);
        if (r < 0)
            return -1;
        t->eof = false;
        *offset = r - (off_t)(t->len - t->pos);
        return 0;
    }
    // Must come before lseek: a SEEK_CUR offset is meant from the logical position, not from the
    // end of the read-ahead.
    if (drop_readahead(t) < 0)
        return -1;
    off_t r = lseek(t->fd, (off_t)*offset, whence);
    if (r < 0)
        return -1;
    t->eof = false;
    *offset = r;
    return 0;
}

int text_close(void *cookie)
{
    textfile *t = (textfile *)cookie;
    int r = close(t->fd);
    delete t;
    return r;
}
} // namespace

// The stream owns the descriptor. The number in fdout is the same one, so fclose ends both and the
// caller must not close it separately.
FILE *pf_fopen(const char *path, const char *mode, int *fdout)
{
    openmode m;
    if (!parse_mode(mode, m)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open_file(path, m.flags);
    if (fd < 0)
        return nullptr;
    FILE *f;
    if (m.text) {
        textfile *t = new textfile{};
        t->fd = fd;
        f = fopencookie(t, m.stdio, {text_read, text_write, text_seek, text_close});
        // Once the stream exists it owns t, and text_close frees it; on failure no callback runs,
        // so t is deleted here and fd is closed below.
        if (!f)
            delete t;
        else
            setvbuf(f, nullptr, _IONBF, 0);
    } else
        f = fdopen(fd, m.stdio);
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    if (fdout)
        *fdout = fd;
    return f;
}

int pf_open(const char *path, pf_how how)
{
    // Indexed by pf_how, so the entries must stay in the enum's order.
    static const int flags[] = {O_RDONLY, O_RDWR, O_RDWR | O_APPEND, O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT};
    int fd = open_file(path, flags[how]);
    if (fd >= 0 && how == PF_APPEND)
        lseek(fd, 0, SEEK_END);
    return fd;
}

int pf_close(int fd) { return close(fd); }

bool pf_isregular(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool pf_readonly(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

int pf_setwritable(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    return chmod(path, (st.st_mode & 07777) | S_IWUSR);
}

int pf_remove(const char *path) { return unlink(path); }

bool pf_listdir(const char *path, std::vector<pf_dirent> &out)
{
    out.clear();
    DIR *d = opendir(path && *path ? path : ".");
    if (!d)
        return false;
    int dfd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        // Flags of 0 follow links, so a link to a directory counts as one; a dangling link is
        // still listed, with isdir false.
        bool isdir = fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        out.push_back({e->d_name, isdir});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const pf_dirent &a, const pf_dirent &b) { return a.name < b.name; });
    return true;
}

namespace {
bool same_blind(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = (char)(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

bool pf_dospath(const char *dos, std::string &host)
{
    host.clear();
    if (!dos || (dos[0] != 'C' && dos[0] != 'c') || dos[1] != ':' || (dos[2] && dos[2] != '\\'))
        return false;
    std::string dir = ".";
    for (const char *p = dos + 2; *p;) {
        while (*p == '\\')
            p++;
        const char *end = strchr(p, '\\');
        std::string part(p, end ? (size_t)(end - p) : strlen(p));
        p += part.size();
        if (part.empty())
            break;
        // A '/' inside a DOS component would split it in two on the host. On this return host may
        // already hold earlier components, so it is meaningful only on true.
        if (part == "." || part == ".." || part.find('/') != std::string::npos)
            return false;
        std::string name = part;
        struct stat st;
        std::string exact = host.empty() ? part : host + "/" + part;
        if (lstat(exact.c_str(), &st) != 0) {
            // With "pub" on disk, C:\PUB\X lists "." and picks "pub", then looks for X inside
            // "pub". An unreadable directory gives an empty list, so the part stays as written.
            std::vector<pf_dirent> list;
            pf_listdir(dir.c_str(), list);
            for (const pf_dirent &e : list)
                if (same_blind(e.name, part)) {
                    name = e.name;
                    break;
                }
        }
        host = host.empty() ? name : host + "/" + name;
        dir = host;
    }
    if (host.empty())
        host.push_back('.');
    return true;
}

std::string pf_realpath(const char *path)
{
    std::string head = path && *path ? path : ".", rest;
    for (;;) {
        if (char *r = realpath(head.c_str(), nullptr)) {
            std::string out = r;
            free(r);
            if (!rest.empty())
                out += (out == "/" ? "" : "/") + rest;
            return out;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return "";
        while (head.size() > 1 && head.back() == '/')
            head.pop_back();
        size_t slash = head.rfind('/');
        std::string last = slash == std::string::npos ? head : head.substr(slash + 1);
        if (last.empty() || last == "." || last == "..")
            return "";
        rest = rest.empty() ? last : last + "/" + rest;
        // For /data/new/x with only /data present, rest grows from "x" to "new/x" while head
        // shrinks to /data, which resolves. A relative head shrinks to "." at the last, an
        // absolute one to "/".
        head = slash == std::string::npos ? "." : slash == 0 ? "/" : head.substr(0, slash);
    }
}

// Retries only when interrupted before any byte went out; continuing a short write could let
// another writer's bytes land between the pieces.
bool pf_writerec(int fd, const void *buf, size_t n)
{
    ssize_t w;
    do
        w = write(fd, buf, n);
    while (w < 0 && errno == EINTR);
    if (w == (ssize_t)n)
        return true;
    if (w > 0) {
        // The record's start lies w bytes before the end we reached.
        off_t end = lseek(fd, 0, SEEK_CUR);
        // With 60 of 100 bytes written and the position at 1060, the file is cut to 1000.
        // ftruncate does not move the position, so it is set back separately.
        if (end >= w && ftruncate(fd, end - w) == 0)
            lseek(fd, end - w, SEEK_SET);
    }
    return false;
}

bool pf_readat(int fd, void *buf, size_t n, uint64_t pos)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (char *)buf + got, n - got, (off_t)(pos + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

// Unlike pf_writerec, a failure partway leaves the bytes already written in place. On Linux,
// pwrite ignores pos on a descriptor opened with O_APPEND and appends, so fd must come from
// another mode.
bool pf_writeat(int fd, const void *buf, size_t n, uint64_t pos)
{
    size_t put = 0;
    while (put < n) {
        ssize_t w = pwrite(fd, (const char *)buf + put, n - put, (off_t)(pos + put));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        put += (size_t)w;
    }
    return true;
}
