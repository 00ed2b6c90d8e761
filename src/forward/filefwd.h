// Forward-file exchange: mail passes between this box and a partner as files
// of plain-text protocol lines instead of over a link. FWDEXPORT appends what
// is queued for the partner to a file ("SB ALL @ WW < DL1ABC $BID", subject,
// text lines, "/EX", each ending in LF); FWDIMPORT reads such a file of the
// partner as if the partner sent it, each offer through message entry. A
// partner whose fwd.qvl path is "FILE:[<import> [<export> [<option>]]]" is
// served so by the forward runs, through fwd/import and fwd/export.
//
// The session letters that stand for the partner's identifier during the
// exchange (session_t.options): an import always A D F G M R W; an export
// A F H M R, with -B A D F G M R W, with -D A D H M R, with -S <letters>
// exactly those letters.
#pragma once
#include <cstdint>
#include <string>

// "[-<option>] <partner_call> <file>": 1 done, 0 refused or failed. The
// calling session's input, output, call and rights are restored afterwards.
int fwd_import(char *argument);
int fwd_export(char *argument);

// The export letters of an option letter (0 none); with 'S' the letters of
// the word `letters`.
uint32_t fwdfile_letters(char option, const char *letters);

// The import and export arguments of a partner whose path begins with
// "FILE" (the text after "FILE:": import name, export name, option
// character). False, after a level-2 trace, when a name is not a plain file
// name.
bool fwdfile_args(const char *call, const char *path, std::string &import_arg, std::string &export_arg);

// Both exchanges for such a partner: the import, then the export.
void fwdfile_session(const char *call, const char *path);

// During an export: the output file flushed to disk. False (after a level-2
// trace) when it could not be written; the message just written must then
// stay queued. True outside an export.
bool fwdfile_flushed();
