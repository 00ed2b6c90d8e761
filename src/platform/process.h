// Running a program without a shell: the one way the box starts other
// programs (the command interpreter, batch jobs, filters, utilities). The
// program gets an argument vector, never a command line to be parsed.
//
// Every child starts in the directory given, with default signal handling,
// no blocked signals and none of the box's descriptors but its three standard
// streams, in a process group of its own, so that a hang-up or a kill reaches
// the whole program. Every child is reaped: `pf_childwait` or `pf_hangup`
// must be called until it reports the end.
#pragma once

struct pf_child {
    int pid = -1;       // -1: not running
    int pty = -1;       // master side of its pseudo-terminal, -1 none
    int slave = -1;     // our hold on the terminal until the child ended
    bool console = false;   // holds the box's terminal as foreground
};

// Where the child's standard streams go.
enum pf_term {
    PF_DETACHED,    // a session of its own, no terminal; the streams of pf_stdio
    PF_CONSOLE,     // the box's own terminal, as foreground process group while it runs
    PF_PTY,         // a session of its own on a new pseudo-terminal (child.pty)
};

// Descriptors of the box handed on as standard input, output and error; -1 is /dev/null.
struct pf_stdio {
    int in = -1, out = -1, err = -1;
};

// Starts argv[0] (searched in PATH unless it holds a '/') with the arguments
// argv[0..] ended by a null pointer. 0, or the error number when it could not start.
int pf_spawn(const char *const argv[], const char *dir, pf_term term, const pf_stdio &io, pf_child &child);

// Waits up to ms (0: only looks) for the child to end. 1 when it ended, with its
// result: the exit status, or 128 + n after signal n; 0 while it still runs.
int pf_childwait(pf_child &child, int ms, int *result);

// Hangs up the child's process group, kills it after a second when it is still
// there, and reaps the child. Its result as for pf_childwait.
int pf_hangup(pf_child &child);

// The master side of a pseudo-terminal child: bytes read (waiting up to ms),
// 0 when none came, -1 when every program has closed the terminal.
int pf_ptyread(pf_child &child, char *buf, int size, int ms);
// 1 when the byte was taken, 0 when the terminal's input is full for now.
int pf_ptywrite(pf_child &child, char byte);
// Gives up the master side (the terminal is hung up for whoever still holds it).
void pf_ptyclose(pf_child &child);

// The box's own terminal: true when standard input and output are one.
bool pf_console_tty();
void pf_console_write(const char *buf, int n);
