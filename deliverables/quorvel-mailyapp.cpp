// quorvel-mailyapp: the whole mailbox with the features mailserver, runutils, yapp, filefwd, userLT, fbbcheckmode, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-mailyapp", .runutils = true, .filefwd = true, .userLT = true, .fbbcheckmode = true, .users4convert = true, .mailserver = true, .yapp = true});
}
