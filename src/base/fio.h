// File-transfer objects: a file sent to or received from the task's
// counterpart as text (AutoBIN and YAPP come with their own work).
#pragma once

struct fio;

fio *fio_text_ctor(fio *obj);               // null: a new object
void fio_dtor(fio *obj, int free);          // bit 0 of free: the object goes too
void fio_setname(fio *obj, const char *path);
void fio_append(fio *obj);                  // the sender deletes the file when done
void fio_send(fio *obj);
