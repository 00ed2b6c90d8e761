// File-transfer objects: a whole file sent to or received from the task's
// counterpart (its link, console window or output file) through the terminal
// input and output, as text or by AutoBIN; YAPP derives from the same base.
//
// AutoBIN on the wire: the header line "#BIN#<size>#|<crc>#$<dos time>#<name>"
// (size in decimal, CRC-16 of the bytes as five decimal digits, DOS date and
// time as eight hex digits, the short name), then exactly <size> raw bytes.
// The receiver answers the header with "#OK#" before the bytes come, or with
// "#NO#<reason>" when it will not take them. A header without "#|" carries no
// check value. Raw bytes go out through put_raw and come in through get_byte,
// so no line-end handling ever touches them.
//
// Use: make an object (on the stack, or by the *_ctor functions in task
// memory), name the file with fio_setname, then one fio_send or fio_receive.
// A reception is written to temp/ and replaces the target only when it is
// complete (and, with a check value, checked); the temporary file goes when
// the task dies.
#pragma once
#include <cstdint>
#include <cstdio>
#include <new>

constexpr uint8_t FIO_CRC = 0x80;      // flags: the file's CRC is computed when it is named
constexpr int FIO_PATHMAX = 150;       // characters of a path and of its directory
constexpr int FIO_SHORTMAX = 50;       // characters of the short name

// The state block of an object (task memory tagged "fio", freed with the
// object or when the task ends).
struct fio_state {
    FILE *stream;                      // the open file during a transfer
    uint8_t exists;                    // 1 when the named file is a regular file
    char shortname[FIO_SHORTMAX + 1];  // last path component, shortened with '~'
    char dir[FIO_PATHMAX + 1];         // directory part ("/" for the root, "" for none)
    char path[FIO_PATHMAX + 1];        // full path with '/' separators; empty: no name
    uint32_t size;                     // bytes to transfer: file length less offset
    uint32_t offset;                   // start offset in the file
    uint32_t mtime;                    // modification time (UTC seconds)
    uint32_t dostime;                  // the same as DOS date (high word) and time
    uint8_t del;                       // 1: the sending side deletes the file when done
    uint32_t count;                    // characters sent so far by the text send
    uint8_t flags;                     // FIO_CRC
    uint16_t crc;                      // crc16a of the file from the offset
};

// The base of every kind. receive and send return 1 when done, 0 after a
// failure that was told to the user with its language text.
class fio {
public:
    fio_state *st = nullptr;
    virtual ~fio();
    virtual int receive() = 0;
    virtual int send() = 0;

protected:
    explicit fio(uint8_t flags);
};

// A text file: sent with the line ends of the output, received line by line
// up to "/EX" or a Ctrl-Z.
class fio_text : public fio {
public:
    int16_t limit = 0;                 // 0 all; n > 0 the first n characters to the end
                                       // of their line; n < 0 the last -n, from a line start
    fio_text() : fio(0) {}
    int receive() override;
    int send() override;
};

// A binary file by AutoBIN.
class fio_autobin : public fio {
public:
    fio_autobin() : fio(FIO_CRC) {}
    int receive() override;
    int send() override;
};

// The fields of an AutoBIN header line (it begins with "#BIN#"): the length
// (above UINT32_MAX when the number is too large), the check value when "#|"
// and digits give one, the DOS time after the first '$' (0 when none).
struct binheader {
    uint64_t length = 0;
    bool crc_given = false;
    unsigned long crc = 0;
    uint32_t dostime = 0;
};
binheader parse_binheader(const char *line);

// Allocates the state block of an object (names empty, no stream); the object,
// or null when task memory is out.
fio *fio_ctor(fio *obj);
// Destroys an object; bit 0 of `free`: its task memory goes too (objects of a
// *_ctor with a null place).
void fio_dtor(fio *obj, int free);
// Task memory for an object of a *_ctor with a null place (freed by fio_dtor).
void *fio_objmem(size_t size);
// Makes an object of kind T in `place`, or in task memory when place is null;
// null when memory is out. Every *_ctor is one of these.
template <class T> fio *fio_make(void *place)
{
    bool own = !place;
    if (own)
        place = fio_objmem(sizeof(T));
    if (!place)
        return nullptr;
    fio *obj = new (place) T;
    if (obj->st)
        return obj;
    fio_dtor(obj, own);
    return nullptr;
}
// Makes an object in `place` (room for the class), or in task memory when
// place is null; null when memory is out.
fio *fio_text_ctor(void *place);
fio *fio_autobin_ctor(void *place);

// Names the file and looks it up (exists, size, times, with FIO_CRC the CRC).
// An empty path changes nothing; a path longer than FIO_PATHMAX leaves the
// object without a name. Clears the delete mark.
void fio_setname(fio *obj, const char *path);
void fio_append(fio *obj);             // the sending side deletes the file when done
void fio_setlines(fio *obj, int16_t n);   // the limit of a text object
// Without a name: text 171; a file to send that is missing: text 170 with the
// path; else the kind's operation. 1 done, 0 failed.
int fio_send(fio *obj);
int fio_receive(fio *obj);

// Sends a scratch file (program output, a utility's result) to the task's
// counterpart as text (autobin 0) or by AutoBIN, and deletes it afterwards,
// whether it went or not. 1 when it was sent.
int fio_sendfile(const char *path, int autobin);
// The same with an object of any kind, made by its *_ctor with a null place;
// the object is destroyed here.
int fio_sendfile(fio *obj, const char *path);

// The short name of a path's last component: at most FIO_SHORTMAX characters,
// a longer name cut with '~' before its extension. out: FIO_SHORTMAX + 1 bytes.
void fio_shortname(const char *path, char *out);

// A binary transfer moved on: one time slice for the other tasks, and the
// session's idle timeout starts again when it has one.
void fio_progress();

// Bits per second of `bytes` moved since `started` (mono_ms), counting at
// least one second.
unsigned long fio_rate(uint32_t bytes, uint64_t started);
