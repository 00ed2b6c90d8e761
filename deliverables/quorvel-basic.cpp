// quorvel-basic: the whole mailbox with the features runutils, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    features_t s{};
    s.progname = "quorvel-basic";
    s.runutils = true;
    s.userLT = true;
    s.users4convert = true;
    return qv_main(argc, argv, s);
}
