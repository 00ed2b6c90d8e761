// quorvel-mailyapp: the whole mailbox with the features mailserver, runutils, yapp, filefwd, userLT, fbbcheckmode, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    features_t s{};
    s.progname = "quorvel-mailyapp";
    s.mailserver = true;
    s.runutils = true;
    s.yapp = true;
    s.filefwd = true;
    s.userLT = true;
    s.fbbcheckmode = true;
    s.users4convert = true;
    return qv_main(argc, argv, s);
}
