// quorvel-mailfwd: the whole mailbox with the features mailserver, autofwd, runutils, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-mailfwd", .autofwd = true, .runutils = true, .userLT = true, .users4convert = true, .mailserver = true});
}
