// A test driver behind the real channel code: fake links on channels 1 to 72
// (handle = channel number, every one connected until dropped), and incoming
// links for the login daemon. Tests feed a
// link's input and read what was queued on it and where the pushes fell.
// Every call installs the fake driver when another one is in use.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

void l2fake_reset();                  // the fake driver with all links fresh
void l2fake_open(int channel);        // a fresh, connected link on the channel
void l2fake_drop(int channel);        // the link goes down (any thread may call it)
void l2fake_telnet(int channel);      // the caller's call line ended telnet-style
// A fresh link `handle` calls in, from the call `caller` when given: the login
// daemon finds it for any own call (and puts it on a free channel, or turns it
// away: refusal line in its output).
void l2fake_call(int handle, const std::string &caller = "");
int l2fake_userbytes(int channel);    // bytes queued while a user was current
void l2fake_setpeer(int channel, const std::string &owncall);   // the own call it was connected to
int l2fake_discs(int channel);        // disconnects asked for: waiting ones count 10, others 1
void l2fake_input(int channel, const std::string &bytes);
const std::string &l2fake_output(int channel);
// The output length at each push.
const std::vector<size_t> &l2fake_pushes(int channel);
// The UI frames sent since the reset: "<source>><destination>[ <digipeaters>]:<data>".
const std::vector<std::string> &l2fake_uiframes();
