/* Region allocator.  Every block carries a 48-byte header before
 * it; a pool frees all its blocks at once (mpool_reset / mpool_destroy) or
 * one at a time.  A wrong magic in the pool or a block stops the process
 * with "FATAL: internal error at <file>:<line>".  One thread per pool.
 *
 * Every pointer argument that names a pool (mp) must be a live pool made
 * by mpool_create; every block passed back must be a block of that pool.
 * Blocks are not zeroed unless the call says so.
 */
#ifndef TZL_MPOOL_H
#define TZL_MPOOL_H

#include <stddef.h>

typedef struct mpool_t mpool_t;

/* A new, empty pool; null when out of memory. */
mpool_t* mpool_create(void);
/* A block of nb bytes (0 allowed), 16-byte aligned, owned by the pool until
 * it is freed or the pool is reset or destroyed; null when out of memory or
 * when nb is beyond what a block can hold. */
void* mpool_alloc(mpool_t* mp, size_t nb);
/* mpool_alloc, and the nb bytes zeroed. */
void* mpool_calloc(mpool_t* mp, size_t nb);
/* A block of at least nb bytes holding ptr's contents.  ptr null: as
 * mpool_alloc.  A block already large enough is returned as it is (blocks
 * never shrink); otherwise a new block takes the contents and ptr is freed.
 * Null when out of memory: ptr then stays valid and unchanged. */
void* mpool_realloc(mpool_t* mp, void* ptr, size_t nb);
/* Frees one block of mp; ptr must not be null. */
void mpool_free(mpool_t* mp, void* ptr);
/* A copy of the NUL-terminated str in a block of mp; null when out of
 * memory. */
char* mpool_strdup(mpool_t* mp, const char* str);
/* A NUL-terminated copy of at most n bytes of str (up to its first NUL;
 * nothing for n <= 0); null when out of memory. */
char* mpool_strndup(mpool_t* mp, const char* str, int n);
/* Frees every block of mp; the pool stays usable. */
void mpool_reset(mpool_t* mp);
/* Frees every block and the pool itself; mp must not be null. */
void mpool_destroy(mpool_t* mp);
/* Prints the FATAL line for file and line to standard error and exits
 * with status 1. */
[[noreturn]] void mpool_crash(const char* file, int line);

#endif
