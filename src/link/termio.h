// Output and input of the current task, whatever its counterpart is: its
// console window, its link channel or a file. The task's input and output
// kinds (task_t.inkind, task_t.outkind) choose the way; the session counts
// the bytes, pages long output, and lets the user stop it.
#pragma once
#include <cstdint>
#include <string>

#include "base/textfields.h"

// Input and output kinds.
constexpr int16_t IO_NONE = 0, IO_WINDOW = 1, IO_LINK = 3, IO_FILE = 5;
// A file whose text lines end in CR LF (the text of a compressed FBB mail).
constexpr int16_t IO_FILECRLF = 6;

constexpr int PUTF_MAX = 257;     // characters one putf produces at most

void putf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void put_char(int c);             // with paging and line-end handling
// One byte to the output kind as it is: no line-end handling, no paging, no
// translation of any kind. Binary transfers (AutoBIN, YAPP, binary parts)
// send through it alone, so every byte value arrives unchanged.
void put_raw(int c);
void put_flush();                 // push pending output now
int out_ready();                  // 1 when output can be taken now
int input_waiting();              // non-zero when input waits (13: a line end on a link)
// Waits until input arrives, at most ms (at once when input waits); unsent
// link output is pushed first. Non-zero when the task could not wait.
int input_wait(uint16_t ms);
// Non-zero when the task reads from a link that has gone down and every byte
// it delivered was read: nothing more will come (the readers then only see
// empty lines).
int input_gone();
int get_char();                   // next input byte, waits; -1 at the end of an input file
int get_byte();                   // the same for binary receivers: a link's bytes as they came
// The next byte of a binary transfer (AutoBIN part, compressed blocks, YAPP);
// -1 when the input ended or the link is gone. get_byte does not say so: on a
// dead link it hands out a CR now and then, which is no byte of the peer.
// Only the last byte before a link went down can be such a CR, so at worst
// that one byte of a broken transfer is dropped, never a false one kept.
int get_binbyte();
// After a line that ended in CR and before binary bytes are asked for: an LF
// or NUL that already waits is the rest of that line end and is dropped.
void drop_lineend_rest();
// Reads one line into buf: 1 when a line was read, 0 when the input file ended.
int get_line(char *buf, int max, int flag);
// Gives the rest of a link line back: the next get_line returns it as a line
// of its own. A partner may send its next command right behind the Ctrl-Z
// that ends a text ("\x1aFF"); the text reader stops at the Ctrl-Z and hands
// the rest back. A rest of blanks and Ctrl-Z is dropped; other input kinds
// keep nothing.
void unget_line(const char *text);
int stopcheck();                  // non-zero: the user asked to stop the output
void put_string(const std::string &text);   // every character through put_char
// Prints language text N with its fields filled from the arguments
// (base/textfields.h says what each text takes; the compiler checks the call).
template <int N, class... A> void put_ms(A... a) { put_string(ms_fmt<N>(a...)); }
int ask_yn(const char *arg);      // 1 yes, 0 no, -1 anything else
// Copies one byte of the task's traffic to its watcher (direction 0 input, 1 output).
constexpr int SNOOP_IN = 0, SNOOP_OUT = 1;
void snoop_put(int c, int direction);
