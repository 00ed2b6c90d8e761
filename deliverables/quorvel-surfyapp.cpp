// quorvel-surfyapp: the whole mailbox with the features dudadado, runutils, yapp, filefwd, userLT, fbbcheckmode, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    features_t s{};
    s.progname = "quorvel-surfyapp";
    s.dudadado = true;
    s.runutils = true;
    s.yapp = true;
    s.filefwd = true;
    s.userLT = true;
    s.fbbcheckmode = true;
    s.users4convert = true;
    return qv_main(argc, argv, s);
}
