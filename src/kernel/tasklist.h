// Services that look across all tasks: the talk queue of each session, the
// list of logged-in users, the session count of a call, the process list (PS)
// and the monitor that copies one task's traffic to another's output.
#pragma once
#include <cstdint>

struct session_t;

// One queued talk line (task memory "conv", owned by the receiving task).
struct convblock {
    convblock *next;
    char text[100];
};
constexpr int CONVQ_MAX = 19;     // blocks a queue holds; a further line is dropped

// The ring of a running monitor (task memory "monb", owned by the watcher),
// reached from the watched task through task_t.watch.
constexpr int MONRING = 2048;
struct monbuf {
    int16_t watcher;              // task id of the watcher
    uint32_t mode;                // letters: I, O hide input/output; R, S, D hide mail and listings
    int16_t wr, rd;               // ring indexes
    int16_t overflow;             // set when the watched task gave up waiting for room
    uint8_t aftercr[2];           // per direction (SNOOP_IN, SNOOP_OUT): the last byte was a CR
    uint8_t ring[MONRING];        // line ends as LF alone
};

// Queues one line for the session `s` of task `tid`; framed lines get the
// sender's call in front. Returns the queue length, 20 or more when dropped.
int convin(int tid, session_t *s, const char *from, const char *text, int framed);
// Sends a talk text to every other session of the call `to` (or "ALL").
int mbtalk(const char *from, const char *to, const char *text);
// Sessions of other tasks with this call (and activity `state` when not 0):
// count 0 gives 1 or 0; else the number of such sessions that logged in.
// Sessions that are not logged in (empty call) are never counted.
int callcount(const char *call, int state, int count);
// Number of sessions with a login call; kinds 1 and above print the list.
int userlist(int kind);
// The process list; options are letter bits (bit = letter - 'a').
void listprocess(uint32_t options);
// Watches task `id`'s traffic until input waits for the caller; 1 after
// watching, 0 when refused.
int monitor(int id, uint32_t mode);
// The watcher id of a monitor buffer (task_t.watch).
int monbuf_watcher(const void *watch);
