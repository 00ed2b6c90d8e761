// quorvel-mdpw: the whole mailbox with the features mdpw, autofwd, runutils, filefwd, userLT, extract, fbbcheckmode, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    features_t s{};
    s.progname = "quorvel-mdpw";
    s.mdpw = true;
    s.autofwd = true;
    s.runutils = true;
    s.filefwd = true;
    s.userLT = true;
    s.extract = true;
    s.fbbcheckmode = true;
    s.users4convert = true;
    return qv_main(argc, argv, s);
}
