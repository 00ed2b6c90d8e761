// The mailing-list server of the programs with `mailserver`: named lists of
// members with maintainers, options, a description and a running serial, the
// MAILSERVER command that keeps them, and the task "MailServ" that serves the
// mails to the box call titled MAILTO, SUBSCRIBE or UNSUBSCRIBE.
//
// mailserv.qvl (home directory, text, CR LF; lines of at most 253 characters
// are read, longer ones are cut):
//   <name> <serial> [-<options>] [<description>]   a list header, in column 1
//    <member>                                      a user of the list above it
//     <member>                                     a maintainer (two blanks)
// name: at most 20 characters, upper case, no blank. serial: the number the
// next distributed mail gets (a header without a blank counts as serial 1).
// options: upper-case letters: C closed (SUBSCRIBE only by the sysop), M only
// maintainers and U only members may send a MAILTO; others are kept unused.
// description: at most 60 characters. A member is a call, a board or
// CALL@BOX in upper case; members compare by their text up to the first blank.
//
// Every reader and writer holds the named lock "msmod"; a change writes the
// whole file anew to mailserv.$$$ and replaces the old one (kept as
// mailserv.bak). A refused or failed change leaves the file as it was.
#pragma once
#include <cstdio>

constexpr int MSV_NAMELEN = 20;     // characters of a list name
constexpr int MSV_DESCLEN = 60;     // characters of a description
constexpr int MSV_LINELEN = 253;    // characters of a line that are read

// Codes of `mailsv_mod`.
enum msvcode {
    MSV_CREATE = 1, MSV_DELLIST, MSV_DESCR, MSV_OPTIONS, MSV_SERIAL, MSV_ADDUSER, MSV_DELUSER, MSV_ADDMAINT,
    MSV_DELMAINT, MSV_SUBSCRIBE, MSV_UNSUBSCRIBE
};

// A list header split into its parts.
struct msvhead {
    char name[MSV_NAMELEN + 1];
    char serial[21];                // as written; "1" when the header has none
    char options[27];               // the letters without their '-'
    char descr[MSV_DESCLEN + 1];    // trailing blanks removed
};
void mailsv_parsehead(const char *line, msvhead &h);

// MAILSERVER with its argument (the keyword and what follows).
void mailsv_cmd(char *arg);
// One change of mailserv.qvl for the current session (`msvcode`); the answer
// is printed. For subscribing and unsubscribing `arg` is the call that does
// it. 1 when the file was changed.
int mailsv_mod(int code, const char *list, const char *arg);
// Reads mailserv.qvl from `in` line by line and copies every line it passes
// over to `out` (none: nothing copied). kind 1: to the header of list `key`
// (left unread; the session's option masks then hold its options), 1 found,
// 0 at the end. kind 2: past the current header through its members to the
// member `key` (left unread): 2 a maintainer, 1 a user, 0 none (the file at
// the next header or its end). kind 3: to the end, 0.
int mailsv_seek(FILE *in, FILE *out, int kind, const char *key);
// The overview of all lists; one list with its members (verbose: with its
// name, next serial and options).
void mailsv_lists();
void mailsv_info(const char *list, int verbose);
// Body of the task "MailServ", a copy of the session that stored a mail to
// the box call (session_t.mailpath).
void mailsv_ex(char *param);
