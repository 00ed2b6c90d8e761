// Data files over POSIX, as DOS opened them for the mailbox: no share locks
// (the file semaphores are the only exclusion between tasks, as DOS "deny
// none" was), every descriptor close-on-exec, and text mode with CR LF line
// ends on disk.
//
// A text stream writes each '\n' as CR LF; reading drops the CR of a CR LF,
// keeps a lone CR and ends at Ctrl-Z. Its positions (ftell/fseek) are byte
// offsets in the file, so a position taken while reading can be written at.
// Text streams are not backed by a C library descriptor: fileno() gives -1 for
// them, the descriptor comes back through pf_fopen's `fd`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opens a stream. `mode` is "r", "w" or "a", optionally followed by '+', then
// optionally 'b' (every byte kept) or 't' (text); without 'b' the stream is text.
// `fd` (may be null) receives the descriptor. Null on failure (errno set);
// a directory is refused.
FILE *pf_fopen(const char *path, const char *mode, int *fd);

// Low-level binary descriptors: the ways the mailbox opens them.
enum pf_how {
    PF_READ,        // read only
    PF_RDWR,        // read and write, the file must exist
    PF_APPEND,      // read and write, every write at the end; the file must exist
    PF_CREATE,      // read and write, created or emptied
    PF_RDWRCREATE,  // read and write, created when missing, kept when present
};
int pf_open(const char *path, pf_how how);   // descriptor or -1
int pf_close(int fd);

bool pf_isregular(const char *path);
// "Read-only" is a file without its owner-write bit.
bool pf_readonly(const char *path);
int pf_setwritable(const char *path);        // 0 or -1
int pf_remove(const char *path);             // 0 or -1

// --- directories and records ----------------------------------------------------
struct pf_dirent {
    std::string name;
    bool isdir;
};
// The entries of a directory in name order, without "." and "..". False (and
// nothing listed) when the directory cannot be read.
bool pf_listdir(const char *path, std::vector<pf_dirent> &out);

// --- DOS paths ---------------------------------------------------------------------
// A DOS path of drive C:, which is the current (home) directory, as a path
// relative to it: "C:\" is ".", "C:\Pub\readme.txt" is "pub/readme.txt". The
// path must be normalised (no "." or ".." components, no doubled '\'); each
// component names the entry of exactly that name when there is one, else the
// first one (in name order) that differs only in the case of ASCII letters,
// else the component as written. False for any other drive or form.
bool pf_dospath(const char *dos, std::string &host);
// The absolute path of `path` with every symbolic link resolved; for a path
// that does not exist (yet), the resolved path of its longest existing head
// with the rest appended as written. Empty when it cannot be resolved.
std::string pf_realpath(const char *path);

// Appends one record at the end of the file in a single write, so that no
// other writer's bytes can fall inside it. A short write is taken back: true
// when all n bytes are there, false with the file as it was.
bool pf_writerec(int fd, const void *buf, size_t n);

// Exactly n bytes at a position, leaving the file position alone; false when
// fewer could be read or written.
bool pf_readat(int fd, void *buf, size_t n, uint64_t pos);
bool pf_writeat(int fd, const void *buf, size_t n, uint64_t pos);
