// quorvel-mdpw: the whole mailbox with the features mdpw, autofwd, runutils, filefwd, userLT, extract, fbbcheckmode, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-mdpw", .mdpw = true, .autofwd = true, .runutils = true, .filefwd = true, .userLT = true, .extract = true, .fbbcheckmode = true, .users4convert = true});
}
