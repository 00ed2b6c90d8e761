// The mail beacon: the calls of the users with new personal mail here, sent as
// unconnected frames to the destinations in beacon.qvl, and the same scan of
// the mailboxes as the DIR USERS list.
//
// beachead.qvl (home, optional): the head of every beacon, '%' and a letter
// replaced by that prompt makro, at most 150 characters.
// beacon.qvl (home): one destination per line (call and optional path, at most
// 69 characters); empty lines are skipped.
#pragma once
#include <string>
#include <vector>

constexpr int BEACONHEAD = 150;    // characters of the head at most

// With a text: builds the beacon text there, as long as the calls need,
// frames one after the other, each ended by a NUL, the whole ended by an
// empty frame (the NUL of c_str() behind the last one); a frame holds at most
// 256 bytes. Without: prints the DIR USERS list. The number of calls listed.
int beacontext(std::string *text);
// The destination lines of beacon.qvl, in file order.
std::vector<std::string> beacon_destinations(size_t max);
