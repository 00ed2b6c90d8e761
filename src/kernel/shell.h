// Running other programs: the sysop's shell command or interactive shell, a
// program whose output comes back to the user as text, a remote user's
// program talking over the user's link, and batch jobs.
//
// Results: the program's exit status, 128 + n when signal n ended it, -1 (with
// a level-2 trace) when it could not be started.
#pragma once

// mode 1: visible. From a console window the program gets the box's terminal
// (headless: no terminal, no key wait); from a task without a window (a remote
// user) it runs on a pseudo-terminal bridged to the user's link while the whole
// box waits. An empty command starts an interactive shell.
// Other modes: shellout. The command is text the sysop typed or configured;
// it runs through "/bin/sh -c".
int dosshell(const char *command, int mode);

// The same for a program with arguments that came from outside: argv[0] is the
// program, argv ends with a null pointer; no shell sees any of it.
int dosshellv(const char *const argv[], int mode);

// Mode 0 for a program given by argument vector, with a time limit: after
// limit_s seconds (0: none) it is hung up and the result is 128 + the signal.
// Its output goes to the user only when show is set and the result is 0; the
// other tasks run on meanwhile. The scratch files never stay.
int dosshellv_limit(const char *const argv[], int limit_s, bool show);

// The command's standard output and error into two scratch files in the home
// directory; on result 0 both are sent to the user as text, in that order. No
// scratch file stays behind on any path. An empty command does nothing.
int shellout(const char *command);

// The batch job "<name>.bat", run by "/bin/sh" as a script in the home
// directory, standard output to "<name>.out", standard error to "<name>.err".
// The whole box waits for it, with the watchdog in its long period. The name
// must be a plain file name.
int batchjob(const char *name);
