// Output and input of the current task: to and from its window, link or file.
#pragma once

void put_char(int c);
void putf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Non-zero when the user asked to stop the output.
int stopcheck();
void put_flush();           // push pending output now
int out_ready();            // 1 when output can be taken now (never waits)
int input_waiting();        // non-zero when input waits (never waits)
int get_byte();             // next input byte (waits)
