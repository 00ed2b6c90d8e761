// The file server "DudaDado" of the programs with `dudadado`: users browse
// the directory areas that FSPATH names, list and change directories, fetch
// files as text or by AutoBIN, upload into writable areas and have a file
// mailed to themselves; the sysop also makes, copies, moves and deletes files
// anywhere on the drive. FS, DUDADADO and FILESERVER run one command, or
// without an argument enter DudaDado mode, in which every line is a file
// server command and the prompt shows the current path, until QUIT.
//
// Paths are shown and typed in DOS form: "C:\PUB\README.TXT", '/' read as
// '\'. Drive C: is the box's home directory and no other drive exists; each
// component finds its directory entry without regard to case. Every "." and
// ".." is resolved (never above the root) before a path is checked, and the
// host path that was checked is the one opened.
//
// FSPATH (init.qvl): blank-separated areas, each a directory; "+" in front
// allows writing; "off" switches the server off. An area written with '/' or
// without a drive lies on C:.
#pragma once
#include <cstdint>
#include <string>

constexpr int FS_PATHMAX = 99;       // characters of a path (session_t.fspath holds them)
constexpr int FS_LINEMAX = 100;      // characters of a command line
constexpr int FS_LISTMAX = 84;       // names a listing shows at most

// One file-server command line (the session's DudaDado mode decides the
// syntax texts and the prompt).
void fs_command(char *line);
// "DudaDado:<path>> ", the prompt of DudaDado mode.
void fs_prompt();
// The current path (FS_PATHMAX + 1 bytes) becomes the first area; "off" when
// the server is off.
void fs_resetpath(char *path);
// 1 when the session may read (level 1) or write (level 2) the path; else the
// refusal was printed with the list of areas. For users a path is inside an
// area when it is the area or lies below it, and its real location (symbolic
// links followed) lies inside the area's.
int fs_access(const char *path, int level);
// Whether the path is an existing regular file; mode 0 says so when it is
// not (text 170), mode 1 when it is (text 174).
int fs_exists(const char *path, int mode);
void fs_syntax(const char *command, const char *argument);
void fs_intro();
void fs_showareas();
// The listing of a directory, or of the names in it that match a mask (the
// last component); options are letters as a mask (bit n = 'A' + n): L long
// form, S by size, D by time, N unsorted.
void fs_dir(const char *path, uint32_t options);
// The sysop's file operations (RM, MD, RD, CP, MV); 1 when the line was one.
int fs_fileop(char *line);
// The path of a name typed by the user, from the current path `path` (FS_PATHMAX
// + 1 bytes, replaced by the result): 1, or 0 after saying that it is too long.
int fs_makepath(char *path, const char *name);
// Resolves "." and ".." (never above the root), folds doubled '\' and ends
// the path with one '\'.
void fs_normpath(std::string &path);
