// Import files: text files whose lines run as the commands of a session of the
// box's own call, with no output (temp/<unique name>.imp, <name>.imp of a batch
// job). The box feeds itself mails and commands this way.
#pragma once
#include <cstdio>
#include <string>

// Task functions of an import task (flags 9, channel 0, parameter the file).
// `mbimport` is the import of a file that carries text from outside (a user's
// or a partner's): it runs without sysop rights. `mbimport_sysop` is the
// sysop's own or the box's own file: it runs with them.
void mbimport(char *file);
void mbimport_sysop(char *file);
// An import without sysop rights of a scratch file that goes once the session
// has read it (or when the task dies): a program's results.
void mbimport_scratch(char *file);
// Starts an import task for a file; 0 when no task could be made.
int startimport(const char *file, int trusted);
// The same for `mbimport_scratch`; the file is deleted when no task could be made.
int startimport_scratch(const char *file);

// Outside text as it may stand in an import file: Ctrl-Z and Ctrl-X removed,
// and a blank in front of every line that would end ("nnnn") or abort ("/ab")
// the mail, so that no line of it can run as a command.
std::string import_escaped(const std::string &text);

// Creates temp/<unique name>.imp (lower case) for writing and gives its name
// (IMPNAME_SIZE bytes); null after a level-2 trace under `who` when it cannot.
constexpr int IMPNAME_SIZE = 40;
FILE *import_create(char *name, const char *who);

// Writes a mail as an import file and starts its untrusted import. The text's
// end marks are escaped, so outside text can never end the mail early and run
// as commands.
void genmail(const char *sendline, const char *text);
// The same without the rule on the box header: for answers the box owes.
void import_mail(const char *sendline, const char *text);
// The same for a mail written to a file: its first line is the send line,
// the rest its text. The file stays as it is.
void import_mail_file(const char *file);
// Runs the batch job <name>.bat and imports its <name>.imp, trusted.
void runbatch(const char *name);
