// The user command interpreter: the command loop of a logged-in session, one
// command line through the user command table (abbreviations, refusals, the
// bad-command count), the VERSION command and a few helpers of the commands.
//
// The table holds rows 1 to 88 in every program, then a tail whose rows exist
// only in the programs with their feature; a row's number is its place in the
// program's table (CMDLIST shows it). Row 0 is "no such command".
#pragma once
#include <cstdint>

#include "kernel/features.h"
#include "users/alter.h"

constexpr int CMDLINE_MAX = 130;      // characters of a command line that are interpreted
constexpr int CMDARG_SIZE = CMDLINE_MAX + 1;

// --- the command table ---------------------------------------------------------------
// Refusals of a row: R status bit 8, T while executing a TELL request, C in
// convers, P without password confirmation while USERPW is 2 or more.
constexpr uint8_t RF_R = 1, RF_T = 2, RF_C = 4, RF_P = 8;

struct cmdrow;
// A row's action; arg is the command's argument in a buffer of CMDARG_SIZE bytes.
typedef void (*cmdfn)(char *arg, const cmdrow &row);

struct cmdrow {
    const char *word;                 // upper case, as kwlookup takes it
    uint8_t refuse;                   // RF_* bits
    bool features_t::*feature;        // the feature a tail row needs; null: every program
    cmdfn run;
};

constexpr int CMD_MAX = 110;          // rows of the fullest program, with room
struct cmdtable {
    int n;                            // rows
    const char *words[CMD_MAX + 1];   // words[i] is row i + 1; null-terminated for kwlookup
    const cmdrow *rows[CMD_MAX];
};

// The command table of a program with the feature set f.
void cmd_maketable(const features_t &f, cmdtable &t);
// The table of the running program (its `features`).
const cmdtable &cmd_table();
// The row that the first word under *cursor names (the cursor moves past it
// and its blanks), 0 for none.
int cmd_lookup(const char **cursor);

// --- the interpreter -----------------------------------------------------------------
constexpr int CMD_BADLIMIT = 30;      // more bad-command points end the session

void cmdloop(int prompt);
// 0 executed; 1 empty, refused or unknown.
int usercmd(const char *line, int interactive);
// 1 after the refusal text when the session is in that activity, else 0.
int cmd_refused(int activity);
// 1 when the user's daily quota is used up (after saying so).
int quotacheck();

// The path made absolute against the home directory (valid until the next call).
const char *homepath(const char *home, const char *path);
// Free (total 0) or total (total 1) size of the path's file system, "%ld kB" or "%ld MB".
const char *diskfree_text(const char *path, int total);
void mbversion();

// For the row actions: the answer to an unknown or refused command (text 81
// with the line, 82 for beginners, 5 points); the answer of a row whose
// operation is switched off here (text 165 with the row's word; counts as
// executed).
void cmd_bad(const char *line);
void cmd_later(const cmdrow &row);

// --- passwords on command lines ------------------------------------------------------
// Replaces the secret of a command line by "***" in place (the line needs 4
// bytes of room behind its end): PRIV <code>, and ALTER with the keyword PW or
// TTYPW. 1 when the line carries such a secret, else 0.
int pw_mask(char *line);
// The same for ALTER's argument (keyword, then value): SETUSER uses it behind the call.
int pw_mask_alter(char *args);

// --- provided elsewhere in the box ------------------------------------------------------------
int readtext(const char *name);       // login (users/login.h): a text file of the user's language; 1 shown
void showaktuell(int request);        // login: the news text
void tnc_info();                      // frame monitor (link/monitor.cpp): the driver line of VERSION
int mbsysop(char *line);              // sysop commands (users/sysop.h): 1 when the line was one
void mailsv_cmd(char *arg);           // mailing lists: MAILSERVER (services/mailsv.h)
void fs_command(char *line);          // file server: one command (services/fileserver.h)
void fs_prompt();                     // file server: the prompt of DudaDado mode
void fs_resetpath(char *path);        // file server: the first area becomes the current path

// --- services the commands reach (services/convers.cpp, services/tell.cpp) ----------------
int conv_sysmsg(int newline);         // queued talk lines printed; 1 when any was
void convers(char *arg, const char *word);   // TALK, WRITE, MSG, CONVERS, CHAT
void send_tell(char *arg);
void send_ping(char *arg);
