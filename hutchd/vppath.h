/* URL levels, store paths under base/, and directory helpers.
 *
 * URLs /v1[/database[/schema[/entity[/partition]]]] (one trailing '/'
 * allowed) map to base/, base/database, ... base/database/schema/entity/
 * partition.  A level is never empty, never begins with '.', and never
 * contains '/' (an escaped %2F separates levels), so a joined path can
 * never leave base/ nor name a hidden file, and is at most VPPATH_MAXNAME
 * bytes (htlimits.h).  A decoded path holding a
 * control byte (0x00-0x1f, 0x7f; %00 included) is an invalid url.
 *
 * Error texts returned here are constant status lines (never freed). */
#ifndef HUTCHD_VPPATH_H
#define HUTCHD_VPPATH_H

#include <stdbool.h>
#include <stddef.h>

typedef struct vppath_t {
    char* database;    /* first level under /v1; null when absent */
    char* schema;      /* second level; null when absent */
    char* entity;      /* third level; null when absent */
    char* partition;   /* fourth level, a file of the entity; null when absent */
} vppath_t;            /* levels fill from the top: a present level implies
                        * every level above it is present */

typedef struct dir_item_t {
    char* name;                /* own heap copy of the entry's name */
    struct dir_item_t* next;   /* null at the end */
} dir_item_t;

/* Parses the request target url (undecoded, as received) into its levels.
 *   ret_vppath  OUT: null first; the record on success (vppath_free it).
 * Returns null, or "400 Bad Request - invalid url", "400 Bad Request -
 * invalid version", "500 Internal Server Error - out of memory". */
const char* vppath_parse(vppath_t** ret_vppath, const char* url);

/* Frees the present levels and the record; null is allowed. */
void vppath_free(vppath_t* vppath);

/* The store path of the deepest present level ("base/" when none), a new
 * heap string the caller free()s; null when out of memory. */
char* vppath_join(vppath_t* vppath);

/* True when the n bytes at s (no NUL needed) end with the text tail, byte
 * for byte. */
bool name_ends_with(const char* s, size_t n, const char* tail);

/* 1 when the name (or path) ends with ".tzl" / ".tzl.mismatch", byte for
 * byte; else 0.  No name satisfies both. */
int file_is_tzl(const char* path);
int file_is_tzl_mismatch(const char* path);

/* True when path exists and is neither a regular file nor a directory
 * (a FIFO, device or socket, also behind a symbolic link): never a
 * partition, and never to be opened, since opening a FIFO waits for a
 * writer.  Tells by stat alone. */
bool file_is_special(const char* path);

/* True when path can be opened as a directory. */
bool dir_exists(const char* path);

/* Creates one directory with mode (umask applies); true on success.  An
 * existing directory counts as failure. */
bool dir_create(const char* path, int mode);

/* Lists a directory in the order the system yields, "." and ".." included.
 *   ret_list  OUT: null first; the list on success (dir_free it).
 * Returns null, "404 Not Found" (no such directory), "500 Internal Server
 * Error" (it exists but cannot be opened; noted with ht_why), or "500
 * Internal Server Error - out of memory". */
const char* dir_list(dir_item_t** ret_list, const char* path);

/* Frees a listing; null is allowed. */
void dir_free(dir_item_t* lst);

/* Removes a file, a symbolic link (not its target) or a whole directory
 * tree.  A missing path counts as removed.  Returns null, or
 * "error while rm -rf" (not a status line) after noting the failure, the
 * path and the system's reason, for the request's log line (ht_why). */
const char* dir_rmrf(const char* path);

#include "own.h"

using dir_list_own = std::unique_ptr<dir_item_t, release_with<dir_free>>;
using vppath_own = std::unique_ptr<vppath_t, release_with<vppath_free>>;

#endif
