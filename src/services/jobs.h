// Task bodies of other parts that the cron table starts by name. Until their
// parts are built they are stand-ins in services/stubs.cpp.
#pragma once
#include "forward/routing.h"   // startfwd, task "Forward": starts the due forward sessions

void mailbeacon(char *param);   // task "Beacon": the mail beacon
void mbpurge(char *param);      // task "Purge": the purge of expired messages
void postfwd(char *param);      // task "Postfwd": post-forwarding
void afwdlist(char *param);     // task "Afwdlist": rebuilds the automatic routes
