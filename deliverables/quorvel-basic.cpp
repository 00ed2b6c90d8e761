// quorvel-basic: the whole mailbox with the features runutils, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-basic", .runutils = true, .userLT = true, .users4convert = true});
}
