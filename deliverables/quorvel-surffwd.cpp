// quorvel-surffwd: the whole mailbox with the features dudadado, autofwd, runutils, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-surffwd", .autofwd = true, .runutils = true, .userLT = true, .users4convert = true, .dudadado = true});
}
