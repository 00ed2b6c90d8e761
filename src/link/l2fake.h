// Stand-in: the fake channels behind the channel operations until the link
// layer is built (link/stubs.cpp). Tests feed a channel's input and read what
// was put on it and where the pushes fell.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

void l2fake_reset();
void l2fake_open(int channel);        // a fresh, connected channel
void l2fake_drop(int channel);        // the link goes down (any thread may call it)
int l2fake_userbytes(int channel);    // bytes put while a user was current
void l2fake_setpeer(int channel, const std::string &owncall);   // the own call it was connected to
int l2fake_discs(int channel);        // disconnects asked for: waiting ones count 10, others 1
void l2fake_input(int channel, const std::string &bytes);
const std::string &l2fake_output(int channel);
// The output length at each push.
const std::vector<size_t> &l2fake_pushes(int channel);
