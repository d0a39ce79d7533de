/* tzlsplit: splits a tazel data file into a directory of per-column files
 * and a metadata file, which every reader opens as it opens the file.
 *
 * The split is made whole in a hidden temporary directory, ".tzlsplit.XXXXXX"
 * (inside the destination when that exists, else beside it), and only then
 * moved into place, so a split that fails, or is ended by SIGINT, SIGTERM or
 * SIGHUP, leaves the destination as it was.  The move itself runs with the
 * stop signals held, to the end of the process: a signal then changes
 * nothing, and the run that put its split in place exits 0.
 *   - a new destination is the temporary directory renamed;
 *   - into an existing one the files are moved one by one: its meta.tzlx
 *     goes first (the directory never opens with old metadata over new
 *     column files), then the column files, then the new meta.tzlx.  Other
 *     files there stay.
 * The temporary is removed on every failure; the signal handler does it with
 * unlink and rmdir only.  A destination whose state cannot be told (a file,
 * a dangling link, no room for a temporary) is handed to the split as it
 * is, which then fails or writes in place as it always did. */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tzl.h"
#include "tzltool.h"

static struct {
    const char* pname;  /* argv[0] */
    const char* dname;  /* destination directory */
    const char* fname;  /* source file */
} option;

static int verbose; /* number of -v given; nothing reads it */

static const char OVERWRITES_SOURCE[] = "a file of the split would replace the source";

[[noreturn]] static void usage(const char* msg) {
    tool_usage(TOOL_FRAME, msg, "Usage: %s [-v] srcfile destdir\n\n", option.pname);
}

/* The old text stays first, for scripts that match it. */
[[noreturn]] static void split_failed(const char* why) {
    tool_die("ERROR: error splitting the tzl file: %s\n", why);
}

/* Why tzlx_split returned rc, with errno as it left it.  A write that
 * found no room is the destination's, and says so: the reason alone would
 * not tell which of the two files it concerns. */
static const char* split_reason(int rc) {
    const int err = errno;
    if (rc == TZL_ERR_IO && (err == ENOSPC || err == EDQUOT || err == EFBIG)) {
        static char full[PATH_MAX + 64];
        snprintf(full, sizeof full, "writing %s: %s", option.dname, strerror(err));
        return full;
    }
    if (rc != TZL_ERR_INVAL) return tool_open_reason(rc, option.fname);
    struct stat st;
    if (stat(option.fname, &st) == 0 && S_ISDIR(st.st_mode)) return "the source is a split directory";
    /* The split requires every column by name, and only the first of two
     * of one name can be found: the same requirement, replayed, stops at
     * the column it stopped at. */
    static char dup[4 * sizeof(tzl_coldef_t::name) + 32]; /* room for an escaped name */
    tzl_scan_t* sc = NULL;
    if (tzl_scan_open(&sc, option.fname) == TZL_OK) {
        int ncol = 0;
        const tzl_coldef_t* cd = NULL;
        tzl_scan_coldef(&ncol, &cd, sc);
        for (int i = 0; i < ncol && !dup[0]; i++) {
            if (tzl_scan_add_required(sc, cd[i].name) != TZL_OK) {
                const char* shown = tool_shown(cd[i].name);
                snprintf(dup, sizeof dup, "two columns named %s", shown);
                free((void*)shown);
            }
        }
        tzl_scan_close(sc);
        if (dup[0]) return dup;
    }
    return OVERWRITES_SOURCE;
}

/* The temporary directory, for the signal handler: fixed buffers, and a
 * flag set only once the path and the column count are there. */
enum { NAME_ROOM = 32 }; /* "/meta.tzlx.tmp" or "/<column>.tzlx" after the directory */
static char g_tmp[PATH_MAX];
static char g_scratch[PATH_MAX + NAME_ROOM];
static int32_t g_ncol;
static volatile sig_atomic_t g_armed;


/* g_tmp + "/" + name into g_scratch, with no library call that a signal
 * handler may not make. */
static const char* tmp_entry(const char* name) {
    size_t n = strlen(g_tmp);
    memcpy(g_scratch, g_tmp, n);
    g_scratch[n++] = '/';
    size_t k = strlen(name);
    memcpy(g_scratch + n, name, k + 1);
    return g_scratch;
}

/* "<c>.tzlx" into buf (at least 16 bytes). */
static void column_name(char* buf, int32_t c) {
    char digits[12];
    int n = 0;
    uint32_t u = (uint32_t)c;
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    int k = 0;
    while (n > 0) buf[k++] = digits[--n];
    memcpy(buf + k, ".tzlx", 6);
}

/* Removes what the split may have made in the temporary directory, and the
 * directory.  Async-signal-safe. */
static void remove_tmp(void) {
    if (!g_armed) return;
    g_armed = 0;
    char name[16];
    for (int32_t c = 0; c < g_ncol; c++) {
        column_name(name, c);
        unlink(tmp_entry(name));
    }
    unlink(tmp_entry("meta.tzlx.tmp"));
    unlink(tmp_entry("meta.tzlx"));
    rmdir(g_tmp);
}

static void on_stop(int sig) {
    int saved = errno;
    remove_tmp();
    errno = saved;
    /* SA_RESETHAND put the default back: the signal ends the process */
    raise(sig);
}

static void hold_stops(bool hold) {
    sigset_t set;
    tzl_stop_signals(&set);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}


/* Cleans up with the stop signals held, so that the handler never runs in
 * the middle of it, then ends with the split's message.  why is taken
 * before the clean-up, which changes errno. */
[[noreturn]] static void fail_tmp(const char* why) {
    hold_stops(true);
    remove_tmp();
    split_failed(why);
}

/* The split straight into the destination, for one whose state cannot be
 * told; it fails or writes in place. */
static int split_in_place(void) {
    int rc = tzlx_split(option.dname, option.fname);
    if (rc != TZL_OK) split_failed(split_reason(rc));
    return 0;
}

/* mkdir -p with mode 0700, as the split makes its directory; results are
 * not checked here: the temporary directory's creation tells. */
static void make_parents(const std::string& dir) {
    std::string p = dir;
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/') continue;
        p[i] = 0;
        (void)mkdir(p.c_str(), 0700);
        p[i] = '/';
    }
    (void)mkdir(p.c_str(), 0700);
}

static bool same_file(const std::string& path, const struct stat* src) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == src->st_dev && st.st_ino == src->st_ino;
}

/* Moves the finished split into the existing directory dest, as the top
 * comment tells; false when a step fails.  Stop signals are held. */
static bool move_into(const std::string& dest) {
    std::string meta = dest + "/meta.tzlx";
    if (unlink(meta.c_str()) != 0 && errno != ENOENT) return false;
    char name[16];
    for (int32_t c = 0; c < g_ncol; c++) {
        column_name(name, c);
        if (rename(tmp_entry(name), (dest + "/" + name).c_str()) != 0) return false;
    }
    return rename(tmp_entry("meta.tzlx"), meta.c_str()) == 0;
}

int main(int argc, char** argv) {
    option.pname = tool_pname(argc, argv, "tzlsplit");
    int first = tool_flags_v(argc, argv, &verbose, usage);
    if (argc - first != 2) usage("bad args");
    option.fname = argv[first];
    option.dname = argv[first + 1];

    /* A source that does not open fails before anything is made. */
    tzl_filestat_t fst;
    struct stat src;
    int rc = tzl_filestat(&fst, option.fname);
    if (rc != TZL_OK) split_failed(tool_open_reason(rc, option.fname));
    if (stat(option.fname, &src) != 0) split_failed(strerror(errno));
    if (fst.ncol < 0) split_failed("not a tazel file");

    std::string dest = option.dname;
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    struct stat st;
    const bool exists = stat(dest.c_str(), &st) == 0;
    const bool absent = !exists && errno == ENOENT && lstat(dest.c_str(), &st) != 0;
    const bool into = exists && S_ISDIR(st.st_mode);
    /* the directory that holds the temporary */
    std::string home = dest;
    if (!into) {
        size_t slash = dest.rfind('/');
        home = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    }
    const std::string tmp = home + (home == "/" ? "" : "/") + ".tzlsplit.XXXXXX";
    if (dest.empty() || !(into || absent) || tmp.size() >= sizeof g_tmp) return split_in_place();
    if (into) {
        /* Moving the split in would replace the source under its own name. */
        char name[16];
        bool clash = same_file(dest + "/meta.tzlx", &src);
        for (int32_t c = 0; c < fst.ncol && !clash; c++) {
            column_name(name, c);
            clash = same_file(dest + "/" + name, &src);
        }
        if (clash) split_failed(OVERWRITES_SOURCE);
    } else {
        make_parents(home);
    }

    tzl_catch_stop_signals(on_stop);
    hold_stops(true);
    memcpy(g_tmp, tmp.c_str(), tmp.size() + 1);
    const bool made = mkdtemp(g_tmp) != NULL;
    if (made) {
        g_ncol = fst.ncol;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_armed = 1;
    }
    hold_stops(false);
    if (!made) return split_in_place();

    if ((rc = tzlx_split(g_tmp, option.fname)) != TZL_OK) fail_tmp(split_reason(rc));
    /* From here to the end the stop signals stay held: once the split is
     * in place the run has done its work, and a signal that came during
     * the move must not turn that into a failure.  The process ends with
     * them pending, and they die with it. */
    hold_stops(true);
    if (into) {
        if (!move_into(dest)) fail_tmp(strerror(errno));
        rmdir(g_tmp);
    } else if (rename(g_tmp, dest.c_str()) != 0) {
        fail_tmp(strerror(errno));
    }
    g_armed = 0;
    return 0;
}
