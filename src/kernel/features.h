// The build's feature set. Every program's main file hands its constant set to
// qv_main(); code that behaves differently per build asks `features` here.
#pragma once

struct features_t {
    const char *progname = "";   // "quorvel-basic" ...
    bool mdpw = false, autofwd = false, runutils = false, filefwd = false, userLT = false, extract = false,
         fbbcheckmode = false, users4convert = false, mailserver = false, yapp = false, dudadado = false;
};

extern const features_t *features;

// The feature words of the build, blank separated, for the version text.
const char *feature_list();

// Program entry shared by all seven programs (main of the start-up code).
int qv_main(int argc, char **argv, const features_t &set);
