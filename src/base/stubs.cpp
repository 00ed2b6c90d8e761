// Stand-ins for base routines that later work builds in full; each says which.
#include "base/fileutil.h"

// --- language texts: stand-in until the language files are read ---------------
// Only the text that a bad typed date prints exists; it is a fixed English
// placeholder, the same in every language.
const char *ms(int n)
{
    if (n == 89)
        return "Invalid date.\n";
    return "";
}

// --- other subsystems that the file routines and init.qvl call -------------------
// Board tree: stand-in until the tree is loaded; it holds no boards, so no
// name is completed.
const char *board_lastname(int) { return nullptr; }
// Check list: stand-in until it is built; no new bulletins are counted.
uint32_t checkcount() { return 0; }
// Task listings: stand-in until they are built; no sessions are counted.
int userlist(int) { return 0; }
// Link layer: the largest frame payload it reports.
int l2_rawmax() { return 255; }
// Home-address table: stand-in until it is built; no address is known and the
// own routing line is not entered.
uint32_t hadr_lastdate(const char *) { return 0; }
int update_hadr(const char *, int, int) { return 0; }

// --- language texts: stand-in until the language texts are built --------------
// Every call gets the default language.
#include "base/texts.h"
const char *msg_calllang(const char *) { return "GB"; }
