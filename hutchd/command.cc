/* The "sample" and "meta" commands of a POST at entity level.
 *
 * sample N: runs tzlsamp (an argument vector, no shell: each name reaches
 * it as one literal argument whatever bytes it holds) in the entity
 * directory over every .tzl file there, its output on a private temporary
 * file in tmp/; once that file proves a whole table, streams every column
 * of it as a page stream and deletes it.
 *
 * meta: one batch of two single-row int64 pages: total rows and total row
 * groups over the entity's .tzl and .tzl.mismatch files.  The stream's
 * bytes are pagestream.cc's. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command.h"

#include "hterr.h"
#include "htlog.h"
#include "hutchd.h"
#include "own.h"
#include "pagestream.h"
#include "tmpfiles.h"
#include "tzl.h"
#include "vppath.h"
#include "writeall.h"

extern char** environ;

/* The row sampler, found through PATH. */
static const char SAMPLER[] = "tzlsamp";

/* Searched when PATH is not set, as execvp does. */
static const char DEFAULT_PATH[] = "/bin:/usr/bin";

/* The exec of the sampler copies its arguments and environment onto its
 * new stack and allows them a quarter of the stack limit: the limit is
 * raised to four times what they need and this much more, in whole units
 * of it (a stack limit that is not page-aligned upsets some runtimes). */
enum { SAMPLER_STACK_SLACK = 1 << 20 };

/* The sampler's argument vector: "tzlsamp", "--", N, then the name of
 * every sampled file, relative to the entity directory where it runs (so
 * each costs its name, not the entity's path too), null-terminated.  The
 * names point into the directory listing.  After "--" a name beginning
 * with '-' is a file, never an option. */
struct samp_args_t {
    char** argv = nullptr;  /* argc + 1 entries; argv[argc] is null */
    int argc = 0;
    size_t nbyte = 0;       /* what exec copies of argv: strings and pointers */
    char nsamp[16] = {0};   /* argv[2] points here */
    samp_args_t() = default;
    samp_args_t(const samp_args_t&) = delete;
    samp_args_t& operator=(const samp_args_t&) = delete;
    ~samp_args_t() { free(argv); }
};

static bool sampled(const dir_item_t* it) {
    return it->name[0] != '.' && file_is_tzl(it->name);
}

/* Fills args for the .tzl files of the listing of dpath; false when out of
 * memory. */
static bool samp_args_make(samp_args_t* a, int nsamp, const char* dpath, dir_item_t* ls) {
    size_t nfile = 0;
    for (dir_item_t* it = ls; it; it = it->next) nfile += sampled(it);
    a->argc = 0;
    if (!(a->argv = (char**)calloc(nfile + 4, sizeof(char*)))) return false;
    snprintf(a->nsamp, sizeof a->nsamp, "%d", nsamp);
    a->argv[a->argc++] = const_cast<char*>(SAMPLER);
    a->argv[a->argc++] = const_cast<char*>("--");
    a->argv[a->argc++] = a->nsamp;
    for (dir_item_t* it = ls; it; it = it->next) {
        if (!sampled(it)) continue;
        char* fpath;
        if (asprintf(&fpath, "%s/%s", dpath, it->name) < 0) return false;
        bool special = file_is_special(fpath); /* the sampler would stop at it */
        free(fpath);
        if (!special) a->argv[a->argc++] = it->name;
    }
    a->nbyte = (size_t)(a->argc + 1) * sizeof(char*);
    for (int i = 0; i < a->argc; i++) a->nbyte += strlen(a->argv[i]) + 1;
    return true;
}

/* The sampler's command line as one log line. */
static void samp_args_log(const samp_args_t* a, const char* dpath, const char* tmpname) {
    char* line = NULL;
    size_t len = 0;
    FILE* f = open_memstream(&line, &len);
    if (!f) return;
    fprintf(f, "do_sample: in %s:", dpath);
    for (int i = 0; i < a->argc; i++) fprintf(f, " %s", a->argv[i]);
    fprintf(f, " > %s", tmpname);
    if (fclose(f) == 0) htlog("%s", line);
    free(line);
}

/* Bytes the environment takes on a new program's stack. */
static size_t environ_nbyte(void) {
    size_t n = sizeof(char*);
    for (char** e = environ; e && *e; e++) n += sizeof(char*) + strlen(*e) + 1;
    return n;
}

/* The sampler's path as execvp would find it through PATH, absolute: the
 * sampler starts in the entity directory, where a relative PATH entry
 * would name another place (or a file a client uploaded).  A new heap
 * string, or null with errno ENOENT, EACCES or ENOMEM. */
static char* sampler_find(void) {
    const char* path = getenv("PATH");
    if (!path) path = DEFAULT_PATH;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return NULL;
    int notfound = ENOENT;
    for (const char* p = path;;) {
        const char* colon = strchr(p, ':');
        int len = colon ? (int)(colon - p) : (int)strlen(p);
        char* cand;
        int rc;
        if (len == 0) /* an empty entry is the current directory */
            rc = asprintf(&cand, "%s/%s", cwd, SAMPLER);
        else if (p[0] == '/')
            rc = asprintf(&cand, "%.*s/%s", len, p, SAMPLER);
        else
            rc = asprintf(&cand, "%s/%.*s/%s", cwd, len, p, SAMPLER);
        if (rc < 0) {
            errno = ENOMEM;
            return NULL;
        }
        struct stat st;
        if (stat(cand, &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(cand, X_OK) == 0) return cand;
            notfound = EACCES;
        }
        free(cand);
        if (!colon) break;
        p = colon + 1;
    }
    errno = notfound;
    return NULL;
}

/* Lets an exec copy nbyte of arguments and environment: a larger stack
 * limit for the program it starts (never above the hard limit). */
static void arg_room(size_t nbyte) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    rlim_t want = ((rlim_t)nbyte * 4 / SAMPLER_STACK_SLACK + 2) * SAMPLER_STACK_SLACK;
    if (want <= rl.rlim_cur) return;
    rl.rlim_cur = rl.rlim_max != RLIM_INFINITY && want > rl.rlim_max ? rl.rlim_max : want;
    setrlimit(RLIMIT_STACK, &rl);
}

/* The most of the sampler's messages logged as one line; more goes on in
 * the next. */
enum { SAMPLER_MSG_MAX = 4096 };

/* Logs what the sampler writes to fd until it closes.  Its messages name
 * files and columns that a client chose when it uploaded them, and a line
 * end inside a name cannot be told from one that ends a message: so all
 * it writes is one log line, every line end in it escaped but the last. */
static void sampler_log_relay(int fd) {
    char msg[SAMPLER_MSG_MAX];
    size_t len;
    while ((len = read_full(fd, msg, sizeof msg)) == sizeof msg) htlog("%.*s", (int)len, msg);
    if (len > 0 && msg[len - 1] == '\n') len--;
    if (len > 0) htlog("%.*s", (int)len, msg);
}

/* Runs the sampler prog in the entity directory dpath with its standard
 * output on the file `out` and waits for it to end.  Returns true when it
 * exited with status 0 (or its status could not be had: the output is
 * judged by itself then); false, with why noted for the log line (ht_why),
 * when it could not be started or failed. */
static bool sampler_run(const char* prog, samp_args_t* a, const char* dpath, int out) {
    /* tells the parent why the program could not be started; closed by a
     * successful exec, so an empty read means it runs */
    int ep[2];
    if (pipe2(ep, O_CLOEXEC) != 0) {
        ht_why("cannot run %s - %s", SAMPLER, strerror(errno));
        return false;
    }
    int msg[2]; /* the sampler's standard error, relayed to the log */
    if (pipe2(msg, O_CLOEXEC) != 0) {
        ht_why("cannot run %s - %s", SAMPLER, strerror(errno));
        close(ep[0]);
        close(ep[1]);
        return false;
    }
    size_t nbyte = a->nbyte + environ_nbyte();
    fflush(NULL); /* the child must not repeat our buffered output */
    pid_t pid = fork();
    if (pid == 0) {
        close(ep[0]);
        if (dup2(out, STDOUT_FILENO) >= 0 && dup2(msg[1], STDERR_FILENO) >= 0 && chdir(dpath) == 0) {
            arg_room(nbyte);
            execv(prog, a->argv);
        }
        int e = errno;
        (void)write_all(ep[1], &e, sizeof e);
        _exit(127);
    }
    int e = errno;
    close(ep[1]);
    close(msg[1]);
    if (pid < 0) {
        close(ep[0]);
        close(msg[0]);
        ht_why("cannot run %s - %s", SAMPLER, strerror(e));
        return false;
    }
    size_t n = read_full(ep[0], &e, sizeof e);
    close(ep[0]);
    /* until the sampler ends: a full pipe would stop it */
    sampler_log_relay(msg[0]);
    close(msg[0]);
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        ht_why("cannot run %s - %s", SAMPLER, n == sizeof e ? strerror(e) : "?");
        return false;
    }
    if (w != pid) return true; /* children reaped elsewhere: no status */
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status))
        ht_why("%s failed with status %d", SAMPLER, WEXITSTATUS(status));
    else
        ht_why("%s ended by signal %d", SAMPLER, WTERMSIG(status));
    return false;
}

/* Opens the sampler's output and requires every column: the proof that
 * the sampler wrote a whole table.  Null when it did not. */
static scan_own sample_open(const char* tmpname) {
    tzl_scan_t* opened;
    if (tzl_scan_open(&opened, tmpname) != TZL_OK) return nullptr;
    scan_own sc(opened);
    int ncol;
    const tzl_coldef_t* coldef;
    bool ok = tzl_scan_coldef(&ncol, &coldef, sc.get()) == TZL_OK;
    for (int c = 0; ok && c < ncol; c++) ok = tzl_scan_add_required(sc.get(), coldef[c].name) == TZL_OK;
    return ok ? std::move(sc) : nullptr;
}

/* Streams every column of the opened sample.  Returns null when the
 * stream ended with its end marker, else the text that ends it raw. */
static const char* sample_stream(htreply_t* reply, tzl_scan_t* sc, const char* tmpname) {
    /* a sample cut short must never pass for a whole one: no end marker */
    const char* err = pagestream_scan(reply, sc, false);
    if (err) return pagestream_failed(reply, tmpname, err);
    return pagestream_end(reply) ? NULL : HT_ERR_400;
}

const char* do_sample(htreply_t* reply, const char* dpath, int argc, char** argv) {
    if (argc != 2 || strcmp(argv[0], "sample") != 0) return ht_bad_content("\"sample\" takes one argument");
    /* the whole text, decimal or 0x: "5x" is no size, "010" is ten; a
     * size beyond int is refused, never truncated into another size */
    int64_t n;
    if (tzl_int_from_text(&n, argv[1], 1, INT_MAX, TZL_NUM_HEX) != TZL_OK)
        return ht_bad_request("invalid sample count \"%s\"", ht_item(argv[1]));

    dir_item_t* listed;
    const char* err = dir_list(&listed, dpath);
    if (err) return err;
    dir_list_own ls(listed); /* the sampler's arguments point into it */

    samp_args_t args;
    if (!samp_args_make(&args, (int)n, dpath, ls.get())) return HT_ERR_500_OOM;
    /* nothing to sample: the empty stream a scan of the entity gives */
    if (args.argc == 3) return pagestream_end(reply) ? NULL : HT_ERR_400;
    str_own prog(sampler_find());
    if (!prog) {
        int e = errno;
        ht_why("cannot run %s - %s", SAMPLER, strerror(e));
        return e == ENOMEM ? HT_ERR_500_OOM : HT_ERR_500;
    }

    /* held (with its lock) until the file is gone; the sampler gets a
     * descriptor of its own, so an orphaned sampler holds no lock */
    sample_tmp_own tmp;
    if (!tmp.create()) {
        ht_why("cannot create a sample file in %s - %s", TMPF_DIR, strerror(errno));
        return HT_ERR_500;
    }
    const char* tmpname = tmp.name;
    if (verbose) samp_args_log(&args, dpath, tmpname);
    int out = open(tmpname, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ran = out >= 0 && sampler_run(prog.get(), &args, dpath, out);
    if (out < 0) ht_why("cannot open %s - %s", tmpname, strerror(errno));
    else close(out);
    /* the reply is still to begin: a failed sample is an error reply */
    scan_own sc = ran ? sample_open(tmpname) : nullptr;
    if (ran && !sc) ht_why("%s wrote no readable table", SAMPLER);
    /* the scan is closed before the owner of its file removes it */
    if (!sc) return HT_ERR_500;
    return sample_stream(reply, sc.get(), tmpname);
}

const char* do_meta(htreply_t* reply, const char* dpath, int argc, char** argv) {
    if (argc != 1 || strcmp(argv[0], "meta") != 0) return ht_bad_content("\"meta\" takes no argument");
    dir_item_t* listed;
    const char* err = dir_list(&listed, dpath);
    if (err) return err;
    dir_list_own ls(listed);
    int64_t nrow = 0, nrowgroup = 0;
    for (dir_item_t* it = ls.get(); it; it = it->next) {
        if (it->name[0] == '.' || !(file_is_tzl(it->name) || file_is_tzl_mismatch(it->name)))
            continue;
        char* joined;
        if (asprintf(&joined, "%s/%s", dpath, it->name) < 0) return HT_ERR_500_OOM;
        str_own fpath(joined);
        if (file_is_special(fpath.get())) continue; /* never read by a scan either */
        /* totals without a file that does not read would pass for the
         * entity's: the reply fails as a scan of the entity does */
        tzl_filestat_t st;
        int rc = tzl_filestat(&st, fpath.get());
        if (rc != TZL_OK) return pagestream_file_failure(fpath.get(), rc);
        nrow = tzl_sat_add64(nrow, st.nrow);
        nrowgroup = tzl_sat_add64(nrowgroup, st.nrowgroup);
    }
    if (!htreply_chunked(reply)) return HT_ERR_400;
    const int64_t total[2] = {nrow, nrowgroup};
    if (!pagestream_int64s(reply, 2, total) || !pagestream_end(reply)) return HT_ERR_400;
    return NULL;
}
