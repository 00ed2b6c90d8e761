// quorvel-surfmail: the whole mailbox with the features dudadado, mailserver, userLT, users4convert.
#include "kernel/features.h"

int main(int argc, char **argv)
{
    return qv_main(argc, argv, {.progname = "quorvel-surfmail", .userLT = true, .users4convert = true, .mailserver = true, .dudadado = true});
}
