// Task bodies from elsewhere in the box that the cron table starts by name.
#pragma once
#include "forward/afwd.h"      // afwdlist, task "Afwdlist": rebuilds the automatic routes
#include "forward/routing.h"   // startfwd, task "Forward": starts the due forward sessions
#include "store/purge.h"       // mbpurge, task "Purge"; postfwd, task "Postfwd"

void mailbeacon(char *param);   // task "Beacon": the mail beacon
