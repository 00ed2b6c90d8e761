// The message file: one text file per stored message (CR LF on disk), and the
// message-header fields of the session record (`session_t.to` .. `fwdmode`)
// that every piece of message code works on.
//
// Layout of a message file, line by line (widths without the CR LF):
//   1  header line, at most 119 characters and a final blank:
//        "%s < %s "        To (1..8, upper case), From (at most 6)
//        "~%s "            forwarded-by call, only for mail from another box
//        "@%-39s "         @ address, always; empty = '@' and 39 blanks
//        "$%-12s "         BID, only when set
//        "#%3.3d %3.3d "   requested and effective lifetime
//        "%LLBBB =SSS "    size group: lines (2), packed bytes (3), binary start (3),
//                          each in the 7-bit code of dezasc; "%!!!!! =!!! " until
//                          the text is complete
//        "|TFFFFFFFFFFFFFFF " the 16 flags: Type, Hold, Prop, Rep, Cont, Erase and
//                          ten places always '!'
//   2  forward-partner line: partner calls, padded with '.' to exactly 168
//   3  read-by line: 252 '.' when written
//   4  subject, at most 80 characters
//   5… head block (R: lines, header lines, an empty line after a local one), body,
//      and an optional binary part at byte `session_t.binstart`.
//
// Line 1 is patched later where it lies (`writelines`, `writemailflags`): the
// same bytes are overwritten with the same number of bytes, so nothing else
// in the file moves and the line ends stay as they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Message-header text widths (terminating zero excluded).
constexpr int FWDLINE_LEN = 168;      // line 2
constexpr int READLINE_LEN = 252;     // line 3
constexpr int SUBJECT_LEN = 80;       // line 4

// Fills the session's message-header fields from a text and returns the first
// character of To (0 when there is none). kind 0: a stored header line 1;
// kind 1: the arguments of a send command (users, partners, imports);
// kind 2: the target of a transfer.
char mbsend_parse(char *text, int kind);

// Reads line 1 of `session_t.mailpath` and parses it (kind 0). 1, or 0 when the
// file is missing or busy (the fields are then unchanged).
int parse_headerline();

// Writes lines 1 to 4 of a message to an open text file; final 0 adds the head
// block and writes size placeholders, final 1 writes the real size group and
// stops after the subject.
void writeheader(FILE *file, int final);

// Patches the size group and both lifetimes of line 1 of `session_t.mailpath`.
void writelines();

// Patches the six flags Type..Erase into line 1 of `session_t.mailpath` and
// into the message's line of `session_t.listpath`.
void writemailflags();

// The board's named lock (the last component of the directory of listpath,
// into name) around a patch of its list.qvl or of one of its message files,
// so that a rebuild or purge copying the file cannot lose the change. True
// when taken here (the caller frees it with lock_clr); false when there is no
// board name or the calling task already holds the lock.
bool board_lock(const char *listpath, char *name, size_t size);

// --- provided elsewhere in the box ---
// BID database: a new own BID (12 characters, static buffer).
const char *newbid();
// Home-address table: completes an address in place up to the given depth.
void expand_hadr(char *address, int level);
