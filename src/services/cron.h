// The cron task "crond": the start-up batch job, the hourly health checks that
// can disable the box, the summer-time step of the PC clock at midnight, the
// jobs of "crontab.qvl" every minute and the monthly information mail.
#pragma once
#include <cstdint>
#include <ctime>

// Task body, started once at start as "crond"; runs until the stop request.
void mbcron(char *param);
// Starts the task "crond" without a wait: the start sequence goes on (to load
// the board tree) before any other task, a user's link among them, gets a turn.
void startcron();

// Runs the table's jobs for one local minute (broken-down time).
void crontab_run(const struct tm &t);
// 1 when a time field of the table admits the value.
int cron_match(const char *field, int value);
// The hourly checks: each failure is traced and disables the box.
void cron_hourly();

// What the task remembers between its passes. A fresh state has no hour yet.
struct cronstate {
    int hour = 25;
    int minute = 0;
    int32_t summer = 0;   // summer-time offset at start or at the last midnight
};
// One pass of the task's loop: hour change (summer-time step, hourly checks),
// minute change (table, recalibration, texts), session timeouts.
void cron_pass(cronstate &st);

// The free space (kB) figure the disk checks use; tests replace it.
extern uint32_t (*cron_dfree)(const char *path, int which);
