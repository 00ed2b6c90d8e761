// The plain-text forward protocol: each message is offered with one send
// line ("SP DL1ABC @ DB0XYZ.#NRW.DEU.EU < DL2XYZ $1234DB0TST # 30"), the
// receiver answers OK, NO, REJ or LATER, and after OK the sender sends the
// subject line, the text and Ctrl-Z. A line ending with '>' is the
// receiver's prompt; "F>" hands the turn to the other side and "***done"
// ends the exchange.
//
// Sending order: user mail (fwd/u_<call>.qvl), bulletins (fwd/i_), then the
// erase and white-pages lines of fwd/m_<call>.qvl. For a session that is not
// with a configured partner, the mails marked '>' in the caller's own mailbox.
#pragma once

// The whole exchange on the session's link (1 this box called); returns when
// it has ended.
void ascii_fwdmachine(int outgoing);

// 1 when mail for the partner is due now.
int chkforward(const char *call);
// Sends what is due: 0 or 3 something was sent, 1 nothing (more), 2 another
// session of the partner is running, 4 error (the session must end).
int fwdputfiles();
// One queue ('u' or 'i'): 1 empty, 3 user mail was queued meanwhile, 4 error.
int scan_fwdfile(char kind);
// The mails marked for sending in a user's mailbox. With test: 1 when there
// is one, else 0. Without: sends them, 1 done, 4 error.
int scan_userfile(const char *call, int test);
// The lines of <prefix><call>.qvl: 0 handled, 1 no file, 4 error.
int scan_emfile(const char *prefix);
// One message "BOARD/FILE": 0 done with its queue entry, 1 keep the entry
// (the partner said LATER or E, or the message is held), 4 abort the
// session (the entry stays).
int sendonemail(const char *ref);
// Offers and sends the current message (session_t.mailpath): 0 sent, 1
// refused, 2 not sendable now, 3 abort, 4 retry, 5 rejected, 6 later (the
// entry stays queued).
int fwdsendfile();
// Bookkeeping after the partner's answer: '+' sent, '-' refused, 'R' rejected.
void fwdproc_reply(char answer);
// Forgets the entries kept back in this task's session (held or LATER).
void forget_later();
// Reads and carries out one line of the partner: 0 go on (prompt next),
// 1 the partner handed over the turn, 2 end, 3 syntax error.
int fwdcmd();
