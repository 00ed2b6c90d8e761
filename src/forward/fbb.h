// The FBB forward protocol: the session object that runs one FBB exchange on
// the current link, made by the forward session once both identifiers
// offered F.
#pragma once

class fbb {
public:
    fbb();
    ~fbb();
    // Runs the whole exchange (1 this box called, 0 the partner called);
    // returns when it is over.
    void fwdmachine(int outgoing);
};
