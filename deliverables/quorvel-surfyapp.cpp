// quorvel-surfyapp: the whole mailbox with the features dudadado, runutils, yapp, filefwd, userLT, fbbcheckmode, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-surfyapp", .runutils = true, .filefwd = true, .userLT = true, .fbbcheckmode = true, .users4convert = true, .yapp = true, .dudadado = true});
}
