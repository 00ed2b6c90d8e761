// Stand-ins for kernel parts that later work builds; each says which.

// Talk queue: stand-in until the task listings and talk queue are built; the
// line is dropped and the queue stays empty.
#include "kernel/talk.h"
int convin(int, session_t *, const char *, const char *, int) { return 0; }
