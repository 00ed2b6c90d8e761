// A scratch directory for a benchmark: made under /tmp and entered on
// construction, left and removed with everything in it on destruction.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

struct bench_home {
    std::string dir, old;
    explicit bench_home(const char *prefix)
    {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
        if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0)
            abort();
        dir = tmpl;
    }
    ~bench_home()
    {
        if (chdir(old.c_str()) != 0)
            return;
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
    bench_home(const bench_home &) = delete;
    bench_home &operator=(const bench_home &) = delete;
};
