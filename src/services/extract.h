// Extraction of the payload of stored messages (programs with `extract`): the
// sysop's EXTRACT runs `extract_msg` (declared in store/read.h, which calls it
// from `mbchange`) on every message of a range, and each message's parts are
// written into temp/:
//   - the binary part that an AutoBIN upload left behind the text (its record
//     "#BIN#<length>#...#$<DOS time>#<name>" at `session_t.binstart`, the raw
//     bytes behind its 80 bytes) under its own name and file time, or as
//     temp/<board>.001 ... .999 when the record names no file;
//   - each 7PLUS part, " go_7+. <part> of <parts> <name>" up to its
//     " stop_7+." line (both kept), as temp/<name>.7pl (one part) or
//     temp/<name>.p<part in two hex digits>;
//   - each text or info part, " go_text. <name>" or " go_info. <name>" up to
//     the next " stop_" line (both left out), as temp/<name>, or under the
//     first free variant of that name (x.doc, x.d01, x.d02 ...).
// Every name from a message is cut to its last component and lower-cased, so
// nothing is ever written outside temp/. Each message answers with what it
// wrote; a message that fails ends with its error and the range goes on.
#pragma once
#include <string>

#include "store/read.h"   // extract_msg

// The file name an output takes from a name written in a message: the text
// behind its last ':', '\' or '/', lower-cased; "" when that leaves nothing,
// or only "." or "..", which name no file of their own.
std::string extract_plainname(const char *name);
// The output of a text part called `name` (a plain name): temp/<name> when no
// such file exists, else its first free variant: the extension (from the
// first '.') padded to four characters with '_' (".__" added when there is
// none or a longer one) and its last two characters replaced by 01, 02 ... fe.
// "" when all of them exist.
std::string extract_freename(const std::string &name);
