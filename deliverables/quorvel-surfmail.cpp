// quorvel-surfmail: the whole mailbox with the features dudadado, mailserver, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    features_t s{};
    s.progname = "quorvel-surfmail";
    s.dudadado = true;
    s.mailserver = true;
    s.userLT = true;
    s.users4convert = true;
    return qv_main(argc, argv, s);
}
