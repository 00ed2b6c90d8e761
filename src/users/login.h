// Login and logout of sessions; the console task "Sysop".
#pragma once

void mblogout(int reason);
void mbwindows(char *name);
void conwin(char *call);
