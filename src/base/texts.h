// Language texts.
#pragma once

// Language code for a call sign, "??" when none fits.
const char *msg_calllang(const char *call);
