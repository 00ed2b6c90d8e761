// Stand-ins for routines of later work that the forwarding calls; none is
// left at present (the compressed FBB protocol is in fbbcomp.cpp).
