// The memory pool: block lifetimes, growth, strings and the fatal checks.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "mpool.h"

namespace {

// Sizes run 0, 7, 14 up to 441, mostly not multiples of 16, so the 16-byte alignment checked below
// has to come from the pool rather than from the request.
TEST(Mpool, AllocationsAreAlignedDistinctAndWritable) {
    mpool_t* mp = mpool_create();
    ASSERT_NE(mp, nullptr);
    void* seen[64];
    for (int k = 0; k < 64; k++) {
        size_t nb = (size_t)(k * 7);  // includes 0
        seen[k] = mpool_alloc(mp, nb);
        ASSERT_NE(seen[k], nullptr);
        EXPECT_EQ((uintptr_t)seen[k] % 16, 0u);
        memset(seen[k], k, nb);
        // Each new block is compared with every earlier one, so a pool that handed back the same
        // block twice fails here.
        for (int j = 0; j < k; j++) ASSERT_NE(seen[j], seen[k]);
    }
    // Starts at 1 because block 0 has no bytes to hold a mark; a first byte still equal to k shows
    // that no later allocation or memset overlapped the start of that block.
    for (int k = 1; k < 64; k++) EXPECT_EQ(((unsigned char*)seen[k])[0], k);
    mpool_destroy(mp);
}

// A zero-byte request still gets a real block, and free must accept it like any other.
TEST(Mpool, ZeroSizeBlockCanBeFreed) {
    mpool_t* mp = mpool_create();
    void* p = mpool_alloc(mp, 0);
    ASSERT_NE(p, nullptr);
    mpool_free(mp, p);
    mpool_destroy(mp);
}

TEST(Mpool, CallocZeroes) {
    mpool_t* mp = mpool_create();
    unsigned char* p = (unsigned char*)mpool_calloc(mp, 1000);
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 1000; k++) ASSERT_EQ(p[k], 0);
    mpool_destroy(mp);
}

TEST(Mpool, FreeingAnyBlockKeepsTheListWalkable) {
    // Which of five blocks to free first: newest, oldest, middle, then all
    // in mixed order.  The pool must still reset cleanly (ASan would catch a
    // stale link) and keep allocating.
    const int orders[][5] = {
        {4, -1, -1, -1, -1}, {0, -1, -1, -1, -1}, {2, -1, -1, -1, -1}, {1, 3, 0, 4, 2},
    };
    for (const auto& order : orders) {
        mpool_t* mp = mpool_create();
        void* b[5];
        for (auto& p : b) p = mpool_alloc(mp, 32);
        // The -1 entries only pad the shorter orders to five and are skipped.
        for (int k : order)
            if (k >= 0) mpool_free(mp, b[k]);
        void* extra = mpool_alloc(mp, 8);
        ASSERT_NE(extra, nullptr);
        mpool_reset(mp);
        mpool_destroy(mp);
    }
}

TEST(Mpool, ResetEmptiesThePoolAndKeepsItUsable) {
    mpool_t* mp = mpool_create();
    for (int k = 0; k < 100; k++) ASSERT_NE(mpool_alloc(mp, 100), nullptr);
    mpool_reset(mp);
    mpool_reset(mp);  // empty pool
    char* s = mpool_strdup(mp, "again");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "again");
    mpool_free(mp, s);
    mpool_destroy(mp);
}

TEST(Mpool, ReallocNeverShrinksAndCopiesWhenGrowing) {
    mpool_t* mp = mpool_create();
    char* p = (char*)mpool_realloc(mp, nullptr, 16);
    ASSERT_NE(p, nullptr);
    memcpy(p, "0123456789abcdef", 16);
    // A request of the current size or less, even 0, hands back the same pointer unchanged.
    EXPECT_EQ(mpool_realloc(mp, p, 16), p);
    EXPECT_EQ(mpool_realloc(mp, p, 3), p);
    EXPECT_EQ(mpool_realloc(mp, p, 0), p);
    char* q = (char*)mpool_realloc(mp, p, 4096);
    ASSERT_NE(q, nullptr);
    // Growing from 16 to 4096 moves the block, and the first 16 bytes must come along.
    EXPECT_NE(q, p);
    EXPECT_EQ(memcmp(q, "0123456789abcdef", 16), 0);
    memset(q, 1, 4096);  // the whole new size is usable
    EXPECT_EQ(mpool_realloc(mp, q, 100), q);
    mpool_free(mp, q);  // the old block is already gone: this must be the only live one
    mpool_reset(mp);
    mpool_destroy(mp);
}

// smash_block shows the block magic 48 bytes before the data, so a header at least that big added
// to SIZE_MAX - 40 would wrap; each such request must return null, and a failed realloc must leave
// the old block alone.
TEST(Mpool, ImpossibleSizesFailWithoutHarm) {
    mpool_t* mp = mpool_create();
    EXPECT_EQ(mpool_alloc(mp, SIZE_MAX), nullptr);
    EXPECT_EQ(mpool_alloc(mp, SIZE_MAX - 40), nullptr);
    EXPECT_EQ(mpool_calloc(mp, SIZE_MAX / 2), nullptr);
    char* p = (char*)mpool_alloc(mp, 8);
    ASSERT_NE(p, nullptr);
    strcpy(p, "keep");
    EXPECT_EQ(mpool_realloc(mp, p, SIZE_MAX), nullptr);
    // (size_t)INT64_MAX + 1 is 2^63, the first size that no longer fits a signed 64-bit count.
    EXPECT_EQ(mpool_realloc(mp, p, (size_t)INT64_MAX + 1), nullptr);
    EXPECT_STREQ(p, "keep");  // the old block stays valid
    mpool_destroy(mp);
}

// An n beyond the string stops at its end, and an n of 0 or below gives an empty string rather
// than null.
TEST(Mpool, StrndupTakesAtMostNCharacters) {
    mpool_t* mp = mpool_create();
    struct {
        const char* s;
        int n;
        const char* want;
    } cases[] = {
        {"abcdef", 3, "abc"}, {"abcdef", 6, "abcdef"}, {"abcdef", 10, "abcdef"},
        {"abcdef", 0, ""},    {"abcdef", -5, ""},      {"", 4, ""},
    };
    for (auto& c : cases) {
        char* r = mpool_strndup(mp, c.s, c.n);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.want) << c.s << " " << c.n;
    }
    char* d = mpool_strdup(mp, "");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "");
    mpool_destroy(mp);
}

// The pool header is private; its first 8 bytes are the magic.
static void smash_pool(mpool_t* mp) { memset(mp, 0x41, 8); }

// Overwrites the 8 bytes that start 48 bytes before the block's data, where the death tests below
// expect the block magic.
static void smash_block(void* p) { memset((char*)p - 48, 0x41, 8); }

// The dot is escaped so that only the source file name matches; the line number may be any run of
// digits.
const char* const FATAL_RE = "FATAL: internal error at mpool\\.cc:[0-9]+";

// Each of alloc, free, reset and destroy must notice the smashed pool magic and exit with status 1
// and the fatal message.
TEST(MpoolDeathTest, SmashedPoolMagicIsFatal) {
    EXPECT_EXIT(
        {
            mpool_t* mp = mpool_create();
            smash_pool(mp);
            mpool_alloc(mp, 10);
        },
        ::testing::ExitedWithCode(1), FATAL_RE);
    EXPECT_EXIT(
        {
            mpool_t* mp = mpool_create();
            void* p = mpool_alloc(mp, 10);
            smash_pool(mp);
            mpool_free(mp, p);
        },
        ::testing::ExitedWithCode(1), FATAL_RE);
    EXPECT_EXIT(
        {
            mpool_t* mp = mpool_create();
            mpool_alloc(mp, 10);
            smash_pool(mp);
            mpool_reset(mp);
        },
        ::testing::ExitedWithCode(1), FATAL_RE);
    EXPECT_EXIT(
        {
            mpool_t* mp = mpool_create();
            smash_pool(mp);
            mpool_destroy(mp);
        },
        ::testing::ExitedWithCode(1), FATAL_RE);
}

TEST(MpoolDeathTest, SmashedBlockMagicIsFatal) {
    EXPECT_EXIT(
        {
            mpool_t* mp = mpool_create();
            void* p = mpool_alloc(mp, 10);
            smash_block(p);
            mpool_free(mp, p);
        },
        ::testing::ExitedWithCode(1), FATAL_RE);
    // The smashed block is the middle of three, so reset must check each block it walks, not only
    // the newest or the oldest.
    EXPECT_EXIT(
        {
            mpool_t* mp = mpool_create();
            mpool_alloc(mp, 10);
            void* p = mpool_alloc(mp, 10);
            mpool_alloc(mp, 10);
            smash_block(p);
            mpool_reset(mp);
        },
        ::testing::ExitedWithCode(1), FATAL_RE);
}

}  // namespace
