// Talk between logged-in sessions (TALK, WRITE, MSG, CONVERS, CHAT): one line
// at a time or in a talk loop, and the receiving side that prints what other
// sessions queued for this one (kernel/tasklist.cpp keeps the queue).
//
// A queued line is printed by its receiver only when it is idle at the prompt
// or inside its own talk loop. A block whose second byte is 0x01 is the box's
// new-mail notice ("*\x01*: <sender> <number>"): it shows the new message's
// directory line in the receiver's mailbox.
#pragma once

// Prints and frees the session's queued blocks, with a line end before the
// first one when newline is set; 1 when at least one was taken.
int conv_sysmsg(int newline);
// Tells the sender what a delivery gave (`mbtalk`'s result) for the call:
// nobody there, 10 or 15 lines waiting, or the queue full.
void conv_notice(int result, const char *call);
// The talk command: arg is a call or ALL, optionally followed by a text; word
// is the command's own name, shown in its texts.
void convers(char *arg, const char *word);
