/* The temporary files of hutchd, and how none survives.
 *
 * Two kinds exist, both named after the serving process:
 *   sample output   tmp/<pid>-<random>-<random>.tmp        (hex numbers;
 *                   64 bits from the system's random source each)
 *   upload          <entity dir>/.<pid>-<time>-<count>.tmp  (hidden beside
 *                   its target, so the final rename stays in one directory)
 *                   with its record tmp/<pid>-<time>-<count>.put holding
 *                   the upload temporary's path (no line end)
 * An upload temporary's name does not depend on the partition's name, so
 * any name the store accepts leaves room for it.
 *
 * The serving process holds an exclusive flock on the sample output and on
 * the upload record for as long as it uses them; the system drops the lock
 * when the process ends, however it ends.  A lock, unlike a process id,
 * cannot outlive its owner or be taken over by an unrelated process.
 *
 * Three ways out are covered:
 *   - the request ends: the handler removes what it made;
 *   - the serving process gets SIGTERM, SIGINT or SIGHUP: the handler of
 *     tmpf_catch_signals removes every registered path, then the process
 *     ends by that signal;
 *   - the process was killed outright: the next start of the daemon runs
 *     tmpf_sweep, which removes tmp/ entries of the two forms above and the
 *     upload temporary named by each record, unless their lock is held: the
 *     children of an earlier daemon may still be serving.  The store is
 *     never walked.
 *
 * Registered paths live in fixed buffers so that the signal handler only
 * reads memory and calls unlink. */
#ifndef HUTCHD_TMPFILES_H
#define HUTCHD_TMPFILES_H

#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

#define TMPF_DIR "tmp"

/* Room for one registered path, its NUL included; a longer one is refused. */
#define TMPF_PATHSZ 4096

/* Registers path (a copy) to be removed when the process is told to stop.
 * Returns the slot (>= 0) or -1 when the path is too long or every slot is
 * taken; the caller then must not create the file. */
int tmpf_register(const char* path);

/* Forgets a slot (the file was renamed or removed); -1 is allowed. */
void tmpf_forget(int slot);

/* Installs the handlers for SIGTERM, SIGINT and SIGHUP that remove every
 * registered path and then end the process by the same signal. */
void tmpf_catch_signals(void);

/* Removes what earlier runs left: tmp/ entries named like sample outputs
 * or upload records whose lock nobody holds, and the upload temporary each
 * such record names when that path has the form of one under base/.  One
 * line per removed file on standard error.  Called once at start-up, before
 * anything is served. */
void tmpf_sweep(void);

/* Creates a new sample output, empty, mode 0600, under a name nobody can
 * foresee: "tmp/%x-%llx-%llx.tmp" with the pid and two random 64-bit
 * numbers, into buf (at least TMPF_SAMPLE_NAMESZ bytes).  Registers it
 * (*ret_slot) and returns a descriptor holding its lock, which the caller
 * keeps open while the file is in use and gives to no other process; -1
 * (nothing left behind, errno set) when it cannot. */
#define TMPF_SAMPLE_NAMESZ 64
int tmpf_sample_create(char* buf, size_t bufsz, int* ret_slot);

/* Makes the hidden temporary for an upload to the store path `path`: the
 * name in the same directory, a new heap string (null when out of memory).
 * Nothing is created yet. */
char* upload_tmp_name(const char* path);

/* Records tmppath in tmp/ (a record this process holds locked until
 * upload_tmp_remove or upload_tmp_done), registers it and its record, and
 * creates it exclusively with mode 0600, open for reading and writing.
 * Returns the stream (for writing), or null (with nothing left behind:
 * record removed, slots forgotten; errno tells why). */
FILE* upload_tmp_open(const char* tmppath);

/* The upload failed: removes the temporary (a missing one is no matter)
 * and its record, forgets both and frees tmppath; null is allowed. */
void upload_tmp_remove(char* tmppath);

/* The temporary was renamed into place: removes its record, forgets both
 * and frees tmppath. */
void upload_tmp_done(char* tmppath);

#include "own.h"

/* An upload's temporary: removed with its record unless handed to
 * upload_tmp_done once it is in place. */
using upload_tmp_own = std::unique_ptr<char, release_with<upload_tmp_remove>>;

/* A sample output made by tmpf_sample_create: removed, forgotten and its
 * lock dropped when the owner goes, whatever way the request ends. */
struct sample_tmp_own {
    char name[TMPF_SAMPLE_NAMESZ] = {0};
    int slot = -1;
    int held = -1; /* the descriptor that holds its lock; -1: none made */
    sample_tmp_own() = default;
    sample_tmp_own(const sample_tmp_own&) = delete;
    sample_tmp_own& operator=(const sample_tmp_own&) = delete;
    /* Makes the file; false (nothing made, errno set) when it cannot. */
    bool create() {
        held = tmpf_sample_create(name, sizeof name, &slot);
        return held >= 0;
    }
    ~sample_tmp_own() {
        if (held < 0) return;
        unlink(name);
        tmpf_forget(slot);
        close(held);
    }
};

#endif
