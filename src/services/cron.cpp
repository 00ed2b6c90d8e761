// The cron task "crond" and its table "crontab.qvl".
//
// crontab.qvl (home directory, text): one job a line, six blank-separated
// words: minute (0-59), hour (0-23), day of month (1-31), month (1-12),
// weekday (0 = Sunday .. 6), command. A line is a job when it begins with '*'
// or a digit and is longer than 9 characters; anything else (';' comments,
// empty lines) is passed over. A time field is '*', "*/n" (values divisible by
// n, as the whole field only), a number, a range "a-b", or a comma list of
// numbers and ranges. The file is read again every minute, so an edit counts
// from the next minute; a missing file is written anew with the default table.
//
// Commands name the box's own maintenance tasks (beacon, purge, forward,
// postfwd, reorg<letters>, afwdlist); any other word is a batch job of that
// name with its import file (runbatch). The table is the operator's: its
// commands are run as he wrote them. Nothing from outside reaches it.
//
// Every hour the health checks run; a failed one disables the box (only an
// operator enables it again). At the first midnight after the summer-time
// offset changed, the PC clock is moved by one hour, unless it runs on UTC.
#include "services/cron.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "services/jobs.h"
#include "store/bid.h"
#include "store/savemail.h"
#include "users/import.h"

uint32_t (*cron_dfree)(const char *path, int which) = dfree;

namespace {
const char *const CRONTAB = "crontab.qvl";
constexpr int LINEMAX = 200;

// The default table, one line a row; the afwdlist row only in builds with
// automatic routes.
const char *const defaulttab[] = {
    ";------------------------------------------",
    ";minute   hour  day month weekday   command",
    ";------------------------------------------",
    "*            *    *     *       *   minute",
    "*/5          *    *     *       *   fiveminute",
    "0,15,30,45   *    *     *       *   quarter",
    "0,30         *    *     *       *   halfhour",
    "1,31         *    *     *       *   beacon",
    "3,33         *    *     *       *   forward",
    "35           1    *     *       *   afwdlist",
    "5            2    *     *       *   postfwd",
    "5            3    *     *       *   purge",
    "35           3    *     *       *   save",
    "5            4    *     *       0   reorg",
};

bool has_autofwd() { return features && features->autofwd; }

// Writes the default table; the file open for reading from its start, or null.
FILE *crontab_create()
{
    FILE *f = s_fopen(CRONTAB, "swt");
    if (!f)
        return nullptr;
    for (const char *line : defaulttab)
        if (has_autofwd() || !strstr(line, "afwdlist"))
            fprintf(f, "%s\n", line);
    s_fclose(f);
    trace(1, 0, "cron", "crontab.qvl generated");
    return s_fopen(CRONTAB, "srt");
}

// Reads the leading digits of p (capped, so no overflow); false when there are none.
bool read_digits(const char *&p, int &value)
{
    const char *start = p;
    value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (value < 100000)
            value = value * 10 + (*p - '0');
    return p != start;
}

// Starts what a job's command names.
void cron_command(char *cmd)
{
    if (!strcasecmp(cmd, "beacon"))
        newtask(TF_SESSION | TF_BACKGROUND, 0, mailbeacon, "Beacon");
    else if (!strcasecmp(cmd, "purge"))
        newtask(TF_SESSION | TF_BACKGROUND, 0, mbpurge, "Purge");
    else if (!strcasecmp(cmd, "forward"))
        newtask(TF_BACKGROUND, 0, startfwd, "Forward");
    else if (!strcasecmp(cmd, "postfwd"))
        newtask(TF_SESSION | TF_BACKGROUND, 0, postfwd, "Postfwd");
    else if (!strncasecmp(cmd, "reorg", 5)) {
        const char *letters = cmd + 5;
        while (*letters == ' ')
            letters++;
        newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, letters);
    } else if (has_autofwd() && !strcasecmp(cmd, "afwdlist"))
        newtask(TF_SESSION | TF_BACKGROUND, 0, afwdlist, "Afwdlist");
    else
        runbatch(cmd);
}

// Free space of the file system a path lives on (`dfree` measures a path not
// made yet on its nearest existing directory).
bool disk_below(const char *path, uint32_t kb) { return cron_dfree(path, 0) < kb; }

void fail(const char *name, const char *text)
{
    trace(2, 0, name, "%s", text);
    cfg.disable = 1;
}
} // namespace

int cron_match(const char *field, int value)
{
    if (!strcmp(field, "*"))
        return 1;
    const char *p = field;
    int a, b;
    if (p[0] == '*' && p[1] == '/') {
        p += 2;
        return read_digits(p, a) && a > 0 && value % a == 0 ? 1 : 0;
    }
    for (;;) {
        bool digits = read_digits(p, a);
        if (*p == '-') {
            const char *q = ++p;
            if (digits && read_digits(q, b) && a <= value && value <= b)
                return 1;
        } else if (*p == ',') {
            if (digits && a == value)
                return 1;
            p++;
        } else
            return digits && a == value ? 1 : 0;
    }
}

void crontab_run(const struct tm &t)
{
    settaskfn("crontab_run");
    FILE *f = s_fopen(CRONTAB, "srt");
    if (cron_match("0", t.tm_min) && cron_match("0", t.tm_hour) && cron_match("1", t.tm_mday))
        // Its own task: it waits for the listings it imports, the minute goes on.
        newtask(TF_BACKGROUND, 0, sysop_sysinfomail, "Sysinfo");
    if (!f && !(f = crontab_create()))
        return;
    char line[LINEMAX + 2];
    int number = 0;
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        bool whole = len && line[len - 1] == '\n';
        if (!whole && len == sizeof line - 1) {
            // A line beyond the length: its first part counts, the rest goes.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        number++;
        cut_crlf(line);
        if (!(line[0] == '*' || (line[0] >= '0' && line[0] <= '9')) || strlen(line) <= 9)
            continue;
        char w[6][51];
        if (sscanf(line, "%50s %50s %50s %50s %50s %50s", w[0], w[1], w[2], w[3], w[4], w[5]) != 6) {
            trace(2, 0, "crontab", "syntax line %d", number);
            continue;
        }
        if (cron_match(w[0], t.tm_min) && cron_match(w[1], t.tm_hour) && cron_match(w[2], t.tm_mday) &&
            cron_match(w[3], t.tm_mon + 1) && cron_match(w[4], t.tm_wday))
            cron_command(w[5]);
    }
    s_fclose(f);
}

void cron_hourly()
{
    settaskfn("cron_hourly");
    if (!cfg.disable && disk_below(".", 1000))
        fail("qvl home", "disk full");
    if (disk_below(cfg.userpath, 500))
        fail("user path", "disk full");
    if (disk_below(cfg.infopath, 1000))
        fail("info path", "disk full");
    char text[80];
    if (addr_kind(cfg.boxaddress) != 1) {
        snprintf(text, sizeof text, "no valid H-boxaddress %s", cfg.boxaddress);
        fail("cron", text);
    }
    if ((strstr(cfg.boxaddress, ".DEU") || strstr(cfg.boxaddress, ".AUT")) && !strstr(cfg.boxaddress, ".#")) {
        snprintf(text, sizeof text, "no '.#'in boxaddress %s", cfg.boxaddress);
        fail("cron", text);
    }
    if (strstr(cfg.boxaddress, ".EURO")) {
        snprintf(text, sizeof text, ".EURO in boxaddress %s", cfg.boxaddress);
        fail("cron", text);
    }
    if (now_utc() < 842639000u)
        fail("cron", "date setup incorrect");
    if (!regfile_time("checknum.qvl") && regfile_time("check.qvl"))
        newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, "n");
}

void cron_pass(cronstate &st)
{
    settaskfn("mbcron");
    struct tm t = ltime(now_utc() + local_offset());
    if (t.tm_hour != st.hour) {
        // The offset is compared from midnight to midnight: the PC clock is
        // moved at the first midnight after the offset changed (at 02:00 or
        // 04:00 of a Sunday), and only then is the new offset remembered.
        if (t.tm_hour == 0) {
            int32_t summer = summer_offset();
            if (st.hour != 25 && !cfg.pcisutc && summer != st.summer) {
                pc_setclock(pc_clock() + (summer ? 3600 : -3600));
                trace(1, 0, "mbcron", "new daylightsaving: %lds", (long)summer);
            }
            st.summer = summer;
        }
        st.hour = t.tm_hour;
        cron_hourly();
    }
    if (t.tm_min != st.minute) {
        st.minute = t.tm_min;
        crontab_run(t);
        if (t.tm_min % 10 == 7) {
            cpuindex();
            msg_dealloc(0);
        }
    }
    test_killtime();
}

void mbcron(char *)
{
    settaskfn("mbcron");
    cronstate st;
    st.summer = summer_offset();
    wdelay(685);
    cpuindex();
    runbatch("startup");
    trace(0, 0, "mbcron", "started");
    while (!stopreq) {
        cron_pass(st);
        wdelay(2514);
    }
}

void startcron()
{
    // Asked for under the switch lock, the task is made on the scheduler's next pass.
    t_lock();
    newtask(0, 0, mbcron, "crond");
    t_unlock(0);
}
