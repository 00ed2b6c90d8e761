// The link layer: channels over the link driver and the frame monitor.
#pragma once

int l2_disc(int wait);
void l2_resetall();
void l2sim(char *name);
void tnc_exit();
