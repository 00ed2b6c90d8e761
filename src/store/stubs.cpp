// Stand-ins for routines of the message store and its neighbours that later
// work builds in full; each says which, and none pretends that its feature works.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/check.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/reject.h"
#include "store/savemail.h"
#include "users/user.h"

// --- BID database and board-name conversion: stand-ins ------------------------

// Board lookup: stand-in until the board tree and list files are merged. A
// board exists when the board list walked by the conversion holds it;
// mailboxes are not known.
int board_exists(const char *name)
{
    for (int i = 0; const char *b = cvt_boards(i); i++)
        if (!strcasecmp(b, name))
            return 1;
    return 0;
}

