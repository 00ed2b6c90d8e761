// File routines that respect the file semaphores, the safe replacement of a
// rebuilt file, the search of 128-byte record indexes by file name, command
// options and message ranges, the prompt makros and a few tests on the
// current session (automatic sysop link, notice to the sender, radio or not,
// completion of a board name).
//
// Results in static buffers (add_ext, dirname_of) are valid until the same
// routine is called again or the task waits.
#pragma once
#include <cstdint>

// --- files ---------------------------------------------------------------------
// Deletes a file, waiting while another task has it open; 0 or -1.
int filedel(const char *path);
// Renames (or, when renaming fails, copies and deletes); 0 or -1.
int filemove(const char *from, const char *to);
// Copies a file in blocks, yielding after each; 0 or -1.
int filecopy(const char *from, const char *to);
uint32_t filesize(const char *path);      // bytes, 0 when missing
uint32_t filetime(const char *path);      // modification time, 0 when missing
uint32_t regfile_time(const char *path);  // same, 0 unless a regular file
int isdir(const char *path);              // 1 directory (a path ending ".." is one)
// Sets the modification time from a DOS date and time (date in the high word);
// 1 done, 0 for time 0, a value that is no valid date and time, or a file
// that cannot be opened.
int setfiletime(const char *path, uint32_t dostime);
// Makes a directory path level by level in lower case; 0 or -1. A path over 50
// characters ends the task.
int xmkdir(const char *path);
// The name itself when it has a '.', else name.ext (static buffer); both
// texts are lower-cased in place.
char *add_ext(char *name, char *ext);
void slashes(char *path);                 // every '\' becomes '/'
// A file name the sysop typed, made into the name of this box's files, in
// place: '\' becomes '/', and a name that does not exist as typed is taken
// in lower case (the box's own files have lower-case names, and the DOS
// names they stand for had no case), so "RTEXT NOTES.TXT" finds notes.txt
// and a new file gets a lower-case name. Returns name.
char *sysop_path(char *name);
const char *dirname_of(const char *path); // up to and including the last separator
int disk_short(uint32_t size);            // 1 when the disk has not room for size + 1000 KB

// A file rebuilt in place: the new contents were written to `work`; it is
// flushed to disk, the old `path` becomes its ".bak" (linked, so `path` never
// disappears; not with FR_NOBAK) and `work` is renamed over `path` (copied
// beside it first when it lives on another file system). Crash-safe:
// afterwards either the old or the new file is there. 0, or -1 with the old
// file kept.
constexpr int FR_NOBAK = 1;               // no backup of the old file
int file_replace(const char *work, const char *path, int flags = 0);
// A new file that must not replace another: `work` (written and closed) is
// flushed to disk and takes the name `path` only when no file has it. 0 done,
// 1 when `path` exists (nothing changed), -1 on an error.
int file_commit_new(const char *work, const char *path);
// A record file and the hash file that indexes it, rebuilt together: each
// has its live name, the work name the rebuild writes and a ready name. The
// rebuild ends with `pair_commit`: both work files become durable under their
// ready names, the hash last, and once the hash's ready name exists the new
// pair is committed. `pair_finish` (the end of the commit, and every start
// before the files are opened) then puts the records and after them the hash
// in place, each through file_replace, with no task switch between the two; a
// rebuild that never reached its commit is dropped. So neither a task nor a
// start ever finds records beside a hash that was not built for them. A
// rebuild runs `pair_finish` before it begins, so that no earlier commit waits.
struct filepair {
    const char *recs, *recwork, *recready;
    const char *hash, *hashwork, *hashready;
};
// Stages of a pair replacement, for a test that stops the program at one:
// 1 records ready, 2 hash ready (committed), 3 records in place.
using pair_stage_fn = void (*)(int stage);
// 0, or -1 with the rebuild dropped (the old pair stays).
int pair_commit(const filepair &p, pair_stage_fn stage = nullptr);
// 0 nothing waiting or done, -1 a replacement failed (traced; the next start tries again).
int pair_finish(const filepair &p, pair_stage_fn stage = nullptr);
// A time-ordered name (uniqname) that no file in `dir` ("" the home) has,
// with `ext` appended ("" none) in either letter case, and that `taken`, when
// given, does not report as in use (an index line, a name of another kind):
// a name stays unused across restarts.
const char *uniqname_in(const char *dir, const char *ext, bool (*taken)(const char *name, void *arg) = nullptr,
                        void *arg = nullptr);
// A name of 7 characters for a work or scratch file in `dir` ("" the home)
// that no file there has, with `ext` appended, in either letter case. It
// takes nothing from the series of message names (uniqname), which so stay
// for messages.
const char *workname_in(const char *dir, const char *ext);
// `path` with its extension replaced by `ext` ("init.qvl", "bak" -> "init.bak").
// out gets at least 80 bytes.
char *ext_name(const char *path, const char *ext, char *out, unsigned size);

// --- record index search ------------------------------------------------------------
// Files of 128-byte records whose first 7 bytes are a time-ordered file name,
// sorted ascending. The record read last stays in the session's line buffer,
// cut after 7 characters. Both return the time of the newest record's name.
constexpr int IDXREC = 128;
uint32_t seek_fname(int fd, const char *name, int *found, int fallback);
uint32_t seek_fname_all(int fd, const char *name, int *found);
// 1 with the file at the n-th record from the end whose byte 14 is '>' (with
// option V: any record); else the number of such records, file at its start.
int seek_back(int fd, int n);

// --- options and ranges --------------------------------------------------------------------
// Takes the option words ("-ab- -c+") out of a command argument: sets
// session_t.optset and session_t.optkeep, returns the complemented clear mask.
uint32_t parse_opts(char *arg);
// The same without a session: the letters switched on go to *set.
uint32_t scan_opts(char *arg, uint32_t *set);
// session_t.options from the user's mask of the command kind; returns continuous.
int apply_opts();
// Takes a message-number range ("5", "3-9", "5-", "-7") out of an argument.
void parse_range(char *arg);

// --- prompt makros ------------------------------------------------------------------------
constexpr int MAKROLEN = 100;             // room for one makro text
char *chartomakro(char letter, char *out);   // out: MAKROLEN bytes
char *makro_expand(const char *text, char *out);   // out: 81 bytes, at most 80 characters
void newlines();

// --- the current session ------------------------------------------------------------------------
int autosysop();
int route_known();
int via_radio();
// Completes an abbreviated board name in place (name holds at least 9 bytes).
int board_complete(char *name);
// The same over another list of boards: lastname(i) gives the last path
// component of board i, null past the end.
int board_complete_in(char *name, const char *(*lastname)(int));

// --- provided by other subsystems --------------------------------------------------------------
const char *board_lastname(int i);        // board tree: last component of board i, null past the end
uint32_t checkcount();                    // new bulletins since the last check
int userlist(int kind);                   // logged-in sessions
int l2_rawmax();                          // largest frame payload of the link layer
uint32_t hadr_lastdate(const char *address);   // home-address table: date of an address, 0 unknown
int update_hadr(const char *line, int hops, int count);
