// Stand-ins for base routines that later work builds in full; each says which.
#include "base/fileutil.h"

// --- file-transfer objects: stand-in until they are built --------------------
// Only the text send exists: the file's text goes to the task's output
// through put_char, with a LF at the end when it lacks one, and a file marked
// by fio_append is deleted when it was sent. No limits, no stop check.
#include <string>

#include "base/fio.h"
#include "kernel/sema.h"
#include "link/termio.h"

struct fio {
    std::string path;
    bool del = false;
};

fio *fio_text_ctor(fio *obj) { return obj ? obj : new fio; }

void fio_dtor(fio *obj, int free)
{
    if (free & 1)
        delete obj;
}

void fio_setname(fio *obj, const char *path)
{
    if (path && *path) {
        obj->path = path;
        obj->del = false;
    }
}

void fio_append(fio *obj) { obj->del = true; }

void fio_send(fio *obj)
{
    FILE *f = obj->path.empty() ? nullptr : s_fopen(obj->path.c_str(), "lrt");
    if (!f)
        return;
    if (obj->del)
        s_fsetopt(f, SO_DELCLOSE);
    int c, last = '\n';
    while ((c = getc(f)) != EOF) {
        put_char(c);
        last = c;
    }
    if (last != '\n')
        put_char('\n');
    s_fclose(f);
}
