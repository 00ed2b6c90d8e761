// Talk queue: lines queued for a session from another task or the system.
#pragma once

struct session_t;

// Queues one line for the session of task `tid`; returns the queue length.
int convin(int tid, session_t *s, const char *from, const char *text, int framed);
