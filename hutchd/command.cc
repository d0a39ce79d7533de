/* command.cc: the "sample" and "meta" commands of a POST at entity level.
 *
 * sample N: runs tzlsamp (an argument vector, no shell: each store path
 * reaches it as one literal argument whatever bytes it holds, and one path
 * is never limited to the size of a single argument) over every .tzl file
 * of the entity, its output on a private temporary file in tmp/, then
 * streams every column of that file as a page stream and deletes it.
 *
 * meta: one batch of two single-row int64 pages: total rows and total row
 * groups over the entity's .tzl and .tzl.mismatch files.  The stream's
 * bytes are pagestream.cc's. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command.h"

#include "hterr.h"
#include "hutchd.h"
#include "pagestream.h"
#include "tmpfiles.h"
#include "tzl.h"
#include "vppath.h"

enum { TMPNAME_SZ = 100 };

/* The row sampler, found through PATH. */
static const char SAMPLER[] = "tzlsamp";

/* The sampler's argument vector: "tzlsamp", N, then the store path of
 * every sampled file, null-terminated; the paths are heap strings. */
typedef struct samp_args_t {
    char** argv;      /* argc + 1 entries; argv[argc] is null */
    int argc;
    char nsamp[16];   /* argv[1] points here */
} samp_args_t;

static void samp_args_free(samp_args_t* a) {
    if (!a->argv) return;
    for (int i = 2; i < a->argc; i++) free(a->argv[i]);
    free(a->argv);
    a->argv = NULL;
}

static const char* do_sample_ret(const char* err, dir_item_t* ls, samp_args_t* args) {
    dir_free(ls);
    samp_args_free(args);
    return err;
}

static bool sampled(const dir_item_t* it) {
    return it->name[0] != '.' && file_is_tzl(it->name);
}

/* Fills args for the .tzl files of the listing; false when out of memory. */
static bool samp_args_make(samp_args_t* a, int nsamp, const char* dpath, dir_item_t* ls) {
    size_t nfile = 0;
    for (dir_item_t* it = ls; it; it = it->next) nfile += sampled(it);
    a->argc = 0;
    if (!(a->argv = (char**)calloc(nfile + 3, sizeof(char*)))) return false;
    snprintf(a->nsamp, sizeof a->nsamp, "%d", nsamp);
    a->argv[a->argc++] = const_cast<char*>(SAMPLER);
    a->argv[a->argc++] = a->nsamp;
    for (dir_item_t* it = ls; it; it = it->next) {
        if (!sampled(it)) continue;
        if (asprintf(&a->argv[a->argc], "%s/%s", dpath, it->name) < 0) {
            a->argv[a->argc] = NULL;
            return false;
        }
        if (file_is_special(a->argv[a->argc])) { /* the sampler would stop at it */
            free(a->argv[a->argc]);
            a->argv[a->argc] = NULL;
            continue;
        }
        a->argc++;
    }
    return true;
}

/* Runs the sampler with its standard output on the file `out` and waits
 * for it to end; its status is not consulted: the file speaks for it.
 * Returns false, after logging why, when it could not be started. */
static bool sampler_run(samp_args_t* a, int out) {
    /* tells the parent why the program could not be started; closed by a
     * successful exec, so an empty read means it runs */
    int ep[2];
    if (pipe2(ep, O_CLOEXEC) != 0) {
        fprintf(stderr, "cannot run %s - %s\n", SAMPLER, strerror(errno));
        return false;
    }
    fflush(NULL); /* the child must not repeat our buffered output */
    pid_t pid = fork();
    if (pid == 0) {
        close(ep[0]);
        if (dup2(out, STDOUT_FILENO) >= 0) execvp(SAMPLER, a->argv);
        int e = errno;
        (void)!write(ep[1], &e, sizeof e);
        _exit(127);
    }
    int e = errno;
    close(ep[1]);
    if (pid < 0) {
        close(ep[0]);
        fprintf(stderr, "cannot run %s - %s\n", SAMPLER, strerror(e));
        return false;
    }
    ssize_t n;
    while ((n = read(ep[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(ep[0]);
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        fprintf(stderr, "cannot run %s - %s\n", SAMPLER, n == (ssize_t)sizeof e ? strerror(e) : "?");
        return false;
    }
    return true;
}

/* Streams every column of the sampler's output.  Returns null when the
 * stream ended with its end marker, else the text that ends it raw. */
static const char* sample_stream(htreply_t* reply, const char* tmpname) {
    tzl_scan_t* sc;
    if (tzl_scan_open(&sc, tmpname) != TZL_OK) return NULL; /* the sampler wrote no file */
    int ncol;
    const tzl_coldef_t* coldef;
    bool ok = tzl_scan_coldef(&ncol, &coldef, sc) == TZL_OK;
    for (int c = 0; ok && c < ncol; c++) ok = tzl_scan_add_required(sc, coldef[c].name) == TZL_OK;
    if (!ok) {
        tzl_scan_close(sc);
        return NULL;
    }
    /* a sample cut short must never pass for a whole one: no end marker */
    const char* err = pagestream_scan(reply, sc, false);
    tzl_scan_close(sc);
    if (!err) pagestream_end(reply);
    return err;
}

const char* do_sample(htreply_t* reply, const char* dpath, int argc, char** argv) {
    if (argc != 2 || strcmp(argv[0], "sample") != 0) return HT_ERR_400_CONTENT;
    /* the whole text, decimal or 0x: "5x" is no size, "010" is ten; a
     * size beyond int is refused, never truncated into another size */
    int64_t n;
    if (tzl_int_from_text(&n, argv[1], 1, INT_MAX, TZL_NUM_HEX) != TZL_OK) return HT_ERR_400_CONTENT;

    dir_item_t* ls;
    const char* err = dir_list(&ls, dpath);
    if (err) return err;

    samp_args_t args;
    if (!samp_args_make(&args, (int)n, dpath, ls)) return do_sample_ret(HT_ERR_500_OOM, ls, &args);
    char tmpname[TMPNAME_SZ];
    tmpf_sample_name(tmpname, sizeof tmpname);
    if (verbose) {
        fprintf(stderr, "do_sample:");
        for (int i = 0; i < args.argc; i++) fprintf(stderr, " %s", args.argv[i]);
        fprintf(stderr, " > %s\n", tmpname);
    }

    /* registered before it exists, so a stop signal never misses it */
    int slot = tmpf_register(tmpname);
    int out = slot < 0 ? -1 : open(tmpname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        fprintf(stderr, "cannot create %s - %s\n", tmpname, strerror(errno));
        tmpf_forget(slot);
        return do_sample_ret(HT_ERR_500, ls, &args);
    }
    bool ran = sampler_run(&args, out);
    close(out);
    if (!ran) {
        unlink(tmpname);
        tmpf_forget(slot);
        return do_sample_ret(HT_ERR_500, ls, &args);
    }

    if (htreply_status(reply, "200 OK", "Transfer-encoding: chunked",
                       "Content-type: application/octet-stream", NULL, NULL))
        err = sample_stream(reply, tmpname);
    unlink(tmpname);
    tmpf_forget(slot);
    return do_sample_ret(err, ls, &args);
}

static const char* do_meta_ret(const char* err, dir_item_t* ls) {
    dir_free(ls);
    return err;
}

const char* do_meta(htreply_t* reply, const char* dpath, int argc, char** argv) {
    if (argc != 1 || strcmp(argv[0], "meta") != 0) return HT_ERR_400_CONTENT;
    dir_item_t* ls;
    const char* err = dir_list(&ls, dpath);
    if (err) return err;
    int64_t nrow = 0, nrowgroup = 0;
    for (dir_item_t* it = ls; it; it = it->next) {
        if (it->name[0] == '.' || !(file_is_tzl(it->name) || file_is_tzl_mismatch(it->name)))
            continue;
        char* fpath;
        if (asprintf(&fpath, "%s/%s", dpath, it->name) < 0) return do_meta_ret(HT_ERR_500_OOM, ls);
        tzl_filestat_t st;
        if (tzl_filestat(&st, fpath) == TZL_OK) {
            nrow = tzl_sat_add64(nrow, st.nrow);
            nrowgroup = tzl_sat_add64(nrowgroup, st.nrowgroup);
        }
        free(fpath);
    }
    if (!htreply_status(reply, "200 OK", "Transfer-encoding: chunked",
                        "Content-type: application/octet-stream", NULL, NULL))
        return do_meta_ret(NULL, ls);
    const int64_t total[2] = {nrow, nrowgroup};
    if (!pagestream_int64s(reply, 2, total) || !pagestream_end(reply)) return do_meta_ret(HT_ERR_400, ls);
    return do_meta_ret(NULL, ls);
}
