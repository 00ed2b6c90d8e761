// The link layer: channels over the link driver and the frame monitor.
#pragma once
#include <string>

int l2_disc(int wait);
void l2_resetall();
int l2_isup();              // 1 while the task's link is connected (never waits)
void l2sim(char *name);
void tnc_exit();

// Stand-in until the link layer: a test channel per channel number, one queue
// of the bytes the user sent and one of the bytes the box wrote (CRs dropped),
// and a link that is up from testchan_open until testchan_drop (which may be
// called from another thread, as a link drops at any time).
void testchan_open(int channel);
void testchan_send(int channel, const std::string &bytes);
std::string testchan_take(int channel);
void testchan_drop(int channel);
int testchan_userbytes(int channel);   // bytes written while a user was current
