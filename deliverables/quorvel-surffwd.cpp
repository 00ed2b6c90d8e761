// quorvel-surffwd: the whole mailbox with the features dudadado, autofwd, runutils, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    features_t s{};
    s.progname = "quorvel-surffwd";
    s.dudadado = true;
    s.autofwd = true;
    s.runutils = true;
    s.userLT = true;
    s.users4convert = true;
    return qv_main(argc, argv, s);
}
