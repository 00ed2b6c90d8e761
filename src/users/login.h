// Login and logout of sessions, the tasks that start them (console, link,
// import) and the session runner between them; the console login prompt, the
// language-dependent text files and the console speaker signals.
#pragma once
#include <cstdint>

#include "users/alter.h"

// --- texts ---------------------------------------------------------------------------------
// Shows msg/<name>.<code> of the session's language (else GB, else DL) with its
// %-makros expanded: 1 shown, 0 no such file.
int readtext(const char *name);
// The path of a text file, lower case (one shared buffer).
const char *msgname(const char *name, const char *code);
void showaktuell(int request);

// --- sessions ------------------------------------------------------------------------------
void mbsession(char *call, const char *channel, const char *owncall);
int loginaccess(const char *call, const char *channel);
void mblogin(char *call, int logintype, const char *channel);
void mblogout(int mode);   // 0 logout, 1 kill, 2 disconnect
void firstlogin(char *call);
int getlogin(char *buffer, int unused, const char *channel);

// How the current task was started: a console or an import of the sysop or
// the box itself gives sysop rights; an import of either kind logs in without
// access check, refusal or challenge.
int local_sysop_session();
int import_session();

// --- tasks ---------------------------------------------------------------------------------
void mbwindows(char *name);
void conwin(char *param);
void monwin(char *name);
void taskwin(char *options);
void boxusertask(char *conntext);
void beep(int kind);

// --- provided elsewhere in the box ------------------------------------------------------------
void fwdmainloop();                                                          // forward/fwdsess.h
int16_t fwdidx(const char *call);                                            // forward/fwdconfig.h
void fwdtrace_line(const char *text1, const char *text2, int direction);     // forward/fwdsess.h
const char *newbid();                                                        // store/bid.h
void diskfull_banner();                                                      // users/sysop.cpp
