// File-transfer objects for text and AutoBIN (see fio.h for the wire format).
//
// Sending reads the named file under its semaphore ("lrt" or "lrb"); with the
// delete mark the file goes when it is closed (captured program output).
// Receiving writes temp/<unique name>, marked to be deleted should the task
// die, and puts it in place of the target with `file_replace` only when the
// whole file came (for AutoBIN with a check value: came right). Every failure
// is a language text to the user; nothing is traced.
#include "base/fio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/crc.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {
constexpr int TEXTLINE = 299;          // characters of a received text line
constexpr int HEADLINE = 255;          // characters of an AutoBIN header line read
constexpr int CTRL_Z = 26;

// The start of a reception: the sender is asked for the file (text 173
// first when the target is there already), and the temporary file
// temp/<unique name> is opened for long writing, deleted by the file layer
// should the task die. Text 172 when it cannot be opened: false.
bool begin_reception(fio_state *s, const char *kind, const char *mode, char *temp, size_t size)
{
    if (s->exists)
        put_ms<173>();
    put_ms<175>(kind, s->path);
    put_flush();
    snprintf(temp, size, "temp/%s", workname_in("temp", ""));
    s->stream = s_fopen(temp, mode);
    if (!s->stream) {
        put_ms<172>(temp);
        return false;
    }
    s_fsetopt(s->stream, SO_DELDEATH);
    return true;
}

void close_stream(fio_state *s)
{
    if (s->stream)
        s_fclose(s->stream);
    s->stream = nullptr;
}

// Gives up a reception: the temporary file is closed and deleted. 0.
int drop_temp(fio_state *s, const char *name)
{
    close_stream(s);
    filedel(name);
    return 0;
}

// A reception that brought nothing to store: text 176. 0.
int nothing_received(fio_state *s, const char *temp)
{
    drop_temp(s, temp);
    put_ms<176>();
    return 0;
}

// Opens the named file for sending, marked to be deleted when closed if the
// object says so; text 172 on failure.
FILE *open_send(fio_state *s, const char *mode)
{
    s->stream = s_fopen(s->path, mode);
    if (!s->stream)
        put_ms<172>(s->path);
    else if (s->del)
        s_fsetopt(s->stream, SO_DELCLOSE);
    return s->stream;
}

// The old target can be replaced: it is missing, or a file (not a directory)
// in a directory we may write.
bool replaceable(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode))
        return false;
    const char *dir = dirname_of(path);
    return access(*dir ? dir : ".", W_OK) == 0;
}

// Puts a complete reception in place of the target: text 177 when the old
// file cannot go, 178 when the new one cannot take its place. The stream
// stays open (and so marked for deletion) until the file has its new name,
// so a task that dies on the way leaves nothing in temp/. 1 when in place.
int install(fio_state *s, const char *temp)
{
    int r = 0;
    if (fflush(s->stream) != 0)
        put_ms<176>();
    else if (!replaceable(s->path))
        put_ms<177>(temp);
    else if (file_replace(temp, s->path, FR_NOBAK))
        put_ms<178>(temp);
    else
        r = 1;
    if (!r)
        return drop_temp(s, temp);
    close_stream(s);
    return r;
}

// Reads and drops `n` bytes of the input: the rest of a transfer that cannot
// be stored must never reach the command interpreter.
void skip_bytes(uint64_t n)
{
    for (uint64_t i = 0; i < n; i++) {
        if (get_byte() < 0)
            return;
        if ((i & 255) == 255)
            fio_progress();
    }
}

// CRC of a file's bytes from `offset` (at most `size` of them).
uint16_t file_crc(const char *path, uint32_t offset, uint32_t size)
{
    crc16a crc;
    FILE *f = s_fopen(path, "lrb");
    if (!f)
        return 0;
    if (fseek(f, (long)offset, SEEK_SET) == 0) {
        char buf[4096];
        size_t n;
        while (size && (n = fread(buf, 1, size < sizeof buf ? size : sizeof buf, f)) > 0) {
            crc.addblock(buf, (uint16_t)n);
            size -= (uint32_t)n;
            waitevent(EV_TURN);
        }
    }
    s_fclose(f);
    return crc.crc;
}
} // namespace

// --- objects --------------------------------------------------------------------------
fio::fio(uint8_t flags)
{
    if (fio_ctor(this))
        st->flags = flags;
}

fio::~fio()
{
    if (st) {
        close_stream(st);
        t_free(st);
    }
    st = nullptr;
}

fio *fio_ctor(fio *obj)
{
    if (!obj)
        return nullptr;
    obj->st = (fio_state *)t_malloc(sizeof(fio_state), "fio");
    return obj->st ? obj : nullptr;
}

void *fio_objmem(size_t size) { return t_malloc(size, "fio"); }

fio *fio_text_ctor(void *place) { return fio_make<fio_text>(place); }
fio *fio_autobin_ctor(void *place) { return fio_make<fio_autobin>(place); }

void fio_dtor(fio *obj, int free)
{
    if (!obj)
        return;
    obj->~fio();
    if (free & 1)
        t_free(obj);
}

void fio_shortname(const char *path, char *out)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t len = strlen(name);
    if (len <= (size_t)FIO_SHORTMAX) {
        snprintf(out, FIO_SHORTMAX + 1, "%s", name);
        return;
    }
    const char *dot = strchr(name, '.');
    if (!dot) {
        snprintf(out, FIO_SHORTMAX + 1, "%.*s~", FIO_SHORTMAX - 1, name);
        return;
    }
    int ext = (int)strnlen(dot + 1, FIO_SHORTMAX - 1);
    int head = (int)(dot - name);
    if (head > FIO_SHORTMAX - 1 - ext)
        head = FIO_SHORTMAX - 1 - ext;
    snprintf(out, FIO_SHORTMAX + 1, "%.*s~%.*s", head, name, ext, dot + 1);
}

void fio_setname(fio *obj, const char *path)
{
    if (!obj || !obj->st || !path || !*path)
        return;
    fio_state *s = obj->st;
    s->del = 0;
    s->exists = 0;
    s->count = 0;
    s->size = s->mtime = s->dostime = 0;
    s->crc = 0;
    s->path[0] = s->dir[0] = s->shortname[0] = 0;
    if (strlen(path) > (size_t)FIO_PATHMAX)
        return;
    snprintf(s->path, sizeof s->path, "%s", path);
    slashes(s->path);
    fio_shortname(s->path, s->shortname);
    if (const char *slash = strrchr(s->path, '/'))
        snprintf(s->dir, sizeof s->dir, "%.*s", slash == s->path ? 1 : (int)(slash - s->path), s->path);
    struct stat fst;
    if (stat(s->path, &fst) != 0 || !S_ISREG(fst.st_mode))
        return;
    s->exists = 1;
    uint64_t length = (uint64_t)fst.st_size;
    uint64_t rest = length > s->offset ? length - s->offset : 0;
    s->size = rest > UINT32_MAX ? UINT32_MAX : (uint32_t)rest;
    s->mtime = (uint32_t)fst.st_mtime;
    s->dostime = dos_ftime(s->mtime);
    if (s->flags & FIO_CRC)
        s->crc = file_crc(s->path, s->offset, s->size);
}

void fio_append(fio *obj)
{
    if (obj && obj->st)
        obj->st->del = 1;
}

void fio_setlines(fio *obj, int16_t n)
{
    if (auto *t = dynamic_cast<fio_text *>(obj))
        t->limit = n;
}

int fio_send(fio *obj)
{
    if (!obj || !obj->st || !obj->st->path[0]) {
        put_ms<171>();
        return 0;
    }
    if (!obj->st->exists) {
        put_ms<170>(obj->st->path);
        return 0;
    }
    return obj->send();
}

int fio_receive(fio *obj)
{
    if (!obj || !obj->st || !obj->st->path[0]) {
        put_ms<171>();
        return 0;
    }
    return obj->receive();
}

int fio_sendfile(const char *path, int autobin)
{
    return fio_sendfile(autobin ? fio_autobin_ctor(nullptr) : fio_text_ctor(nullptr), path);
}

int fio_sendfile(fio *obj, const char *path)
{
    int r = 0;
    if (obj) {
        fio_setname(obj, path);
        fio_append(obj);
        r = fio_send(obj);
        fio_dtor(obj, 1);
    }
    if (pf_isregular(path))
        filedel(path);
    return r;
}

unsigned long fio_rate(uint32_t bytes, uint64_t started)
{
    uint64_t secs = (mono_ms() - started) / 1000;
    return (unsigned long)((uint64_t)bytes * 8 / (secs ? secs : 1));
}

void fio_progress()
{
    waitevent(EV_TURN);
    if (curtask && curtask->killtime)
        settimeout(cursession && cursession->fwdmode ? cfg.fwdtimeout : cfg.usrtimeout);
}

// --- text -------------------------------------------------------------------------------
int fio_text::send()
{
    fio_state *s = st;
    FILE *f = open_send(s, "lrt");
    if (!f)
        return 0;
    // The last -limit characters: from the first line that begins within them.
    if (limit < 0 && (uint32_t)-limit < s->size && fseek(f, -(long)-limit - 1, SEEK_END) == 0) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    int c, last = '\n';
    s->count = 0;
    while ((c = fgetc(f)) != EOF) {
        put_char(c);
        last = c;
        s->count++;
        if (stopcheck() || (limit > 0 && c == '\n' && s->count > (uint32_t)limit))
            break;
    }
    if (last != '\n')
        put_char('\n');
    close_stream(s);
    return 1;
}

int fio_text::receive()
{
    fio_state *s = st;
    char temp[20];
    if (!begin_reception(s, "TEXT", "lwt", temp, sizeof temp))
        return 0;
    // Pieces of at most TEXTLINE characters with their line end, ';' a
    // character like any other: a piece without one is a longer line that
    // goes on in the next piece, so every line is stored as it came. "/EX" at
    // the start of a line, or a Ctrl-Z anywhere, ends the text. After a failed
    // write the rest is read and dropped.
    char line[TEXTLINE + 2];
    bool written = false, failed = false, linestart = true;
    while (get_line(line, TEXTLINE, 0)) {
        if (linestart && !strncasecmp(line, "/EX", 3))
            break;
        char *z = strchr(line, CTRL_Z);
        if (z)
            *z = 0;
        // A link gone before the end of the text: what came is not the file.
        else if (input_gone()) {
            failed = true;
            break;
        }
        size_t len = strlen(line);
        if (!failed && len) {
            failed = fwrite(line, 1, len, s->stream) != len;
            written = true;
        }
        if (len)
            linestart = line[len - 1] == '\n';
        if (z)
            break;
    }
    // A Ctrl-Z, or an input that ended, inside a line: the line gets its end.
    if (!failed && written && !linestart)
        failed = fputc('\n', s->stream) == EOF;
    if (failed || !written)
        return nothing_received(s, temp);
    if (!install(s, temp))
        return 0;
    put_ms<179>(s->path);
    return 1;
}

// --- AutoBIN ---------------------------------------------------------------------------
binheader parse_binheader(const char *line)
{
    binheader h;
    const char *p = line + 5;
    while (*p >= '0' && *p <= '9' && h.length <= UINT32_MAX)
        h.length = h.length * 10 + (uint64_t)(*p++ - '0');
    if (const char *bar = strstr(line, "#|"); bar && bar[2] >= '0' && bar[2] <= '9') {
        h.crc_given = true;
        h.crc = strtoul(bar + 2, nullptr, 10);
    }
    if (const char *dollar = strchr(line, '$')) {
        char *end;
        unsigned long t = strtoul(dollar + 1, &end, 16);
        if (end != dollar + 1 && (*end == '#' || !*end) && t <= UINT32_MAX)
            h.dostime = (uint32_t)t;
    }
    return h;
}

int fio_autobin::send()
{
    fio_state *s = st;
    if (!s->size) {
        put_ms<180>(s->path);
        return 0;
    }
    FILE *f = open_send(s, "lrb");
    if (!f)
        return 0;
    fseek(f, (long)s->offset, SEEK_SET);
    putf("#BIN#%lu#|%05u#$%08lX#%s\n", (unsigned long)s->size, s->crc, (unsigned long)s->dostime, s->shortname);
    uint64_t started = mono_ms();
    // Exactly the announced bytes: a file that shrank since it was named is
    // made up with zeros (the receiver's check then fails), one that grew is cut.
    for (uint32_t i = 0; i < s->size; i++) {
        int c = fgetc(f);
        put_raw(c == EOF ? 0 : c);
        if ((i & 255) == 255)
            fio_progress();
    }
    put_flush();
    putf("\nBIN-TX OK (%05u/%04Xh, %lu bit/s)\n", s->crc, s->crc, fio_rate(s->size, started));
    close_stream(s);
    return 1;
}

int fio_autobin::receive()
{
    fio_state *s = st;
    char temp[20];
    if (!begin_reception(s, "AutoBIN", "lwb", temp, sizeof temp))
        return 0;
    char line[HEADLINE + 1];
    bool got_line;
    do
        got_line = get_line(line, HEADLINE, 1);
    while (got_line && !line[0]);
    if (!got_line || strncmp(line, "#BIN#", 5))
        return nothing_received(s, temp);
    // A telnet client's LF (or NUL) behind the header's CR came with the
    // header; the sender's bytes only come after our answer.
    drop_lineend_rest();
    binheader h = parse_binheader(line);
    // The announced length is checked against the free space before the
    // sender is asked for a single byte.
    if (h.length > UINT32_MAX || disk_short((uint32_t)h.length)) {
        putf("#NO#disk full\n");
        put_flush();
        return nothing_received(s, temp);
    }
    putf("#OK#\n");
    put_flush();
    crc16a crc;
    uint64_t started = mono_ms();
    uint32_t length = (uint32_t)h.length, got = 0;
    bool failed = false;
    for (; got < length; got++) {
        int c = get_byte();
        if (c < 0)
            break;   // the input file ended early
        crc.addbyte((uint8_t)c);
        if (fputc(c, s->stream) == EOF) {
            failed = true;
            skip_bytes(length - got - 1);
            break;
        }
        if ((got & 255) == 255)
            fio_progress();
    }
    if (failed || got < length || !length)
        return nothing_received(s, temp);
    if (h.crc_given && h.crc != crc.crc) {
        put_ms<181>();
        return drop_temp(s, temp);
    }
    putf("\nBIN-RX OK (%05u/%04Xh, %lu bit/s)\n", crc.crc, crc.crc, fio_rate(length, started));
    if (!install(s, temp))
        return 0;
    setfiletime(s->path, h.dostime);
    return 1;
}
