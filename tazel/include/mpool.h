/* mpool.h: region allocator.  Every block carries a 48-byte header before
 * it; a pool frees all its blocks at once (mpool_reset / mpool_destroy) or
 * one at a time.  A wrong magic in the pool or a block stops the process
 * with "FATAL: internal error at <file>:<line>".  One thread per pool. */
#ifndef TZL_MPOOL_H
#define TZL_MPOOL_H

#include <stddef.h>

typedef struct mpool_t mpool_t;

mpool_t* mpool_create(void);                         /* null when out of memory */
void* mpool_alloc(mpool_t* mp, size_t nb);           /* 16-byte aligned; null on failure */
void* mpool_calloc(mpool_t* mp, size_t nb);
void* mpool_realloc(mpool_t* mp, void* ptr, size_t nb); /* never shrinks */
void mpool_free(mpool_t* mp, void* ptr);             /* ptr: a block of mp, not null */
char* mpool_strdup(mpool_t* mp, const char* str);
char* mpool_strndup(mpool_t* mp, const char* str, int n);
void mpool_reset(mpool_t* mp);
void mpool_destroy(mpool_t* mp);                     /* mp not null */
[[noreturn]] void mpool_crash(const char* file, int line);

#endif
