// Region allocator.  Each block is one aligned heap allocation: a 48-byte
// header, then the caller's bytes.  The pool keeps its blocks in a doubly
// linked list, newest first, so one block is freed in constant time and the
// whole pool in one walk.
//
// The magic checks are always on (not assert()): a stray write into a pool
// must stop the process with the FATAL line in release builds too.
#include "mpool.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MPOOL_MAGIC 0xcdab77aaLL

typedef struct mpool_item_t mpool_item_t;
struct mpool_item_t {
    int64_t magic;                // MPOOL_MAGIC while the block is live
    mpool_item_t* prev;           // next-newer block, null for the newest
    mpool_item_t* next;           // next-older block, null for the oldest
    int64_t alloc_sz;             // size asked for when the block was made
    __int128 dummy_force_align;   // never used: keeps the header 16-aligned
};
static_assert(sizeof(mpool_item_t) == 48, "block header is 48 bytes");

struct mpool_t {
    int64_t magic;       // MPOOL_MAGIC while the pool is valid
    mpool_item_t* head;  // newest block, null when empty
};

#define MPOOL_HDRSZ ((size_t)sizeof(mpool_item_t))

// Basename of this source file, for the FATAL line.
static const char* src_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

#define MPOOL_CHECK(cond)                                    \
    do {                                                     \
        if (!(cond)) mpool_crash(src_name(__FILE__), __LINE__); \
    } while (0)

void mpool_crash(const char* file, int line) {
    fprintf(stderr, "FATAL: internal error at %s:%d\n", file, line);
    fflush(stderr);
    exit(1);
}

static inline mpool_item_t* item_of(void* ptr) {
    return (mpool_item_t*)((char*)ptr - MPOOL_HDRSZ);
}

mpool_t* mpool_create(void) {
    mpool_t* mp = (mpool_t*)calloc(1, sizeof *mp);
    if (!mp) return NULL;
    mp->magic = MPOOL_MAGIC;
    return mp;
}

void* mpool_alloc(mpool_t* mp, size_t nb) {
    // alloc_sz is signed; refusing sizes it cannot hold also keeps nb + header
    // from wrapping.
    if (nb > (size_t)INT64_MAX - MPOOL_HDRSZ) return NULL;
    void* mem = NULL;
    if (posix_memalign(&mem, 16, nb + MPOOL_HDRSZ) != 0) return NULL;
    MPOOL_CHECK(mp->magic == MPOOL_MAGIC);
    mpool_item_t* it = (mpool_item_t*)mem;
    it->magic = MPOOL_MAGIC;
    it->prev = NULL;
    it->next = mp->head;
    it->alloc_sz = (int64_t)nb;
    if (mp->head) mp->head->prev = it;
    mp->head = it;
    return (char*)mem + MPOOL_HDRSZ;
}

void* mpool_calloc(mpool_t* mp, size_t nb) {
    void* p = mpool_alloc(mp, nb);
    if (p) memset(p, 0, nb);
    return p;
}

void mpool_free(mpool_t* mp, void* ptr) {
    MPOOL_CHECK(mp->magic == MPOOL_MAGIC);
    mpool_item_t* it = item_of(ptr);
    MPOOL_CHECK(it->magic == MPOOL_MAGIC);
    if (it->next) it->next->prev = it->prev;
    if (it->prev)
        it->prev->next = it->next;
    else
        mp->head = it->next;
    it->magic = 0;  // a second free of the same block is caught while the memory stays unused
    free(it);
}

void* mpool_realloc(mpool_t* mp, void* ptr, size_t nb) {
    if (!ptr) return mpool_alloc(mp, nb);
    mpool_item_t* it = item_of(ptr);
    // alloc_sz is never negative (mpool_alloc refuses such sizes), so this
    // unsigned comparison agrees with a signed one for every size a block
    // can have, and a huge nb cannot pass for a small one.
    if ((uint64_t)it->alloc_sz >= (uint64_t)nb) return ptr;
    void* np = mpool_alloc(mp, nb);
    if (!np) return NULL;
    memcpy(np, ptr, (size_t)it->alloc_sz);
    mpool_free(mp, ptr);
    return np;
}

char* mpool_strdup(mpool_t* mp, const char* str) {
    size_t n = strlen(str);
    char* p = (char*)mpool_alloc(mp, n + 1);
    if (p) memcpy(p, str, n + 1);
    return p;
}

char* mpool_strndup(mpool_t* mp, const char* str, int n) {
    size_t len = n > 0 ? strnlen(str, (size_t)n) : 0;
    char* p = (char*)mpool_alloc(mp, len + 1);
    if (!p) return NULL;
    memcpy(p, str, len);
    p[len] = 0;
    return p;
}

void mpool_reset(mpool_t* mp) {
    MPOOL_CHECK(mp->magic == MPOOL_MAGIC);
    mpool_item_t* it = mp->head;
    while (it) {
        MPOOL_CHECK(it->magic == MPOOL_MAGIC);
        mpool_item_t* next = it->next;
        it->magic = 0;
        free(it);
        it = next;
        mp->head = it;
    }
}

void mpool_destroy(mpool_t* mp) {
    mpool_reset(mp);
    mp->magic = 0;
    free(mp);
}
