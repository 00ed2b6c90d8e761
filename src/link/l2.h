// The link layer: channels over the link driver and the frame monitor.
#pragma once

int l2_disc(int wait);
// The own call (with SSID) the task's link was connected to; empty without a channel.
void l2_peercall(char *out);      // out holds 10 bytes
void l2_flushrx();                // discards everything received so far
void l2_resetall();
int l2_isup();                    // 1 while the task's link is connected (never waits)
void l2sim(char *name);
void tnc_exit();

// Channel operations on the current task's channel (task_t.channel).
int l2_kbhit();                   // 0 nothing, 13 a CR waits, 1 another byte waits
int l2_getc();                    // one byte; waits until one arrives
int l2_getline(char *buf, int n, int flag);   // one line; buf holds |n| + 1 bytes
int l2_txroom();                  // transmit credit
void l2_putc(int c);              // queues one byte
void l2_send();                   // pushes the queued bytes now
