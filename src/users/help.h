// HELP, ? and MAN: topics of the help file of the session language, found
// through an index file that is rebuilt whenever the help file changes.
#pragma once
#include <cstdio>

struct helprec {
    FILE *help;             // "msg/help.<code>"
    FILE *index;            // "msg/helpidx.<code>"
    char helpname[41];
    char indexname[41];
    char line[81];
};

void mbhelp(char *arg);
void dohelp(helprec &h, char *arg);
int help_open(helprec &h, const char *code);   // 1: help file and current index open
int helpindex(helprec &h);                     // 1: the index was rebuilt
void help_line(int count, char c);
void help_close(helprec &h);
