// Forward sessions: the outgoing session that calls a partner on its connect
// path (`fwdsend`), the incoming session of a partner that logged in
// (`fwdmainloop`), the exchange of system identifiers with their password
// parts, and the per-partner forward trace. Once both identifiers are read,
// the session goes to the FBB protocol (both offered F) or to the plain-text
// protocol.
//
// System identifier, one line: "[Quorvel-1.06-<letters>$]" and, when a
// password part is due, one blank and the password text. The called side
// offers "AB1D1FHMRW" ("AD1FHMRW" while the compressed transfer is not
// built); the calling side answers with the subset of what it was offered.
// Password parts, the challenge always from the called side and the answer
// from the caller: a five-position challenge " n n n n n" and its answer (30
// characters, one group of five holds it), an MD2/MD5 challenge
// "[dddddddddd]" and its 32-digit answer, or with a code table <call>.pwd
// the called side's login time (ddmmyyhhmm, UTC) and the 4-character code.
//
// trace/t_<call>.qvl (text, appended): one line per line sent ('S'), received
// ('R') or event ('-'): "<time> %2d%c %-.80s<text2>", task number first.
// Password parts of identifier lines are written as "***".
#pragma once
#include "forward/hadr.h"   // hadr_setquality

// Option bits of the partner's identifier in session_t.options besides the
// letters (bit = letter - 'A').
constexpr unsigned SID_B1 = 1u << 26, SID_D1 = 1u << 27;

// One line to the partner ("%s%s\n") and into the forward trace.
void fwdputs(const char *prefix, const char *text);
// One line from the partner (at most max characters); renews the task
// timeout. 0 when the input ended.
int fwdgets(char *buffer, int max);
// The same for a command line, which must come whole (buffer: max + 2
// bytes): a longer line is read to its end, its beginning (max characters)
// kept, and the result is -1, so that its rest is never taken for the next
// line.
int fwdgets_whole(char *buffer, int max);
// A line of the forward trace of the session's partner (see above).
void fwdtrace_line(const char *text1, const char *text2, int direction);

// Waits for the partner's prompt: 0 failed ("RECONNECT", "FAILURE", the
// link gone), 1 a line ending with '>', 2 a line holding "|>".
int waitfwdprompt(char *buffer);
// Waits for the answer of a node to a connect: 1 connected, 0 failed.
int waitconnect(char *buffer, int nodecheck);
// Whether another session already forwards with the call.
bool fwdbusy(const char *call);

// The outgoing forward task (named after the partner's call).
void fwdsend(char *call);
// The incoming forward session of the logged-in partner.
void fwdmainloop();

// Sends the own identifier with its password part.
void putsid(int outgoing);
// Reads the partner's identifier (up to 8 lines): 1 read and accepted.
// outgoing: 1 when this box called the partner.
int sidauswert(char *buffer, int outgoing);
// The password part of the partner's identifier: 1 accepted. The calling
// side takes only a challenge (five positions, "[digits]" for MD2/MD5, the
// login time with a code table), the called side only the answer to its own.
int fwd_pwauswert(const char *text, int outgoing);
int fwd_privauswert(const char *text, const char *file, int outgoing);

// --- provided elsewhere in the box ------------------------------------------------------------
// The plain-text protocol (forward/ascii.h): the whole exchange on the session's link.
void ascii_fwdmachine(int outgoing);
// White pages (forward/wp.h): the white-pages mail for a partner.
void gen_wpmail(const char *call);
