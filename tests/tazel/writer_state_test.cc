// The writer's internal state: column buffer reset, the output routine and
// the scratch buffer.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include "tzl_writer.h"

namespace {

TEST(ColumnBuffer, ResetAllocatesOnceAndClearsTheBitmap) {
    mpool_t* mp = mpool_create();
    ASSERT_NE(nullptr, mp);
    colbuf_t* cb = (colbuf_t*)mpool_calloc(mp, sizeof(colbuf_t));
    ASSERT_NE(nullptr, cb);
    ASSERT_EQ(TZL_OK, tzl_colbuf_init(cb, mp));
    EXPECT_EQ(COLBUF_INITSZ, cb->bufmax);
    ASSERT_NE(nullptr, cb->buf);
    EXPECT_EQ(-1, cb->imin);
    EXPECT_EQ(-1, cb->imax);

    // a full group of nulls, in a buffer that grew
    char* grown = (char*)mpool_realloc(mp, cb->buf, colbuf_blocksz(3 * COLBUF_INITSZ));
    ASSERT_NE(nullptr, grown);
    // The grown block is put in place by hand, with bufmax set to match, so the next init can show
    // that it reuses an existing buffer instead of allocating a new one.
    cb->buf = grown;
    cb->bufmax = 3 * COLBUF_INITSZ;
    // Every null bit is set, the counters are at a full group of nulls and imin and imax hold
    // arbitrary indices, so a reset that skipped any field would leave a visible value behind.
    memset(cb->nmap, 0xff, sizeof cb->nmap);
    cb->nrow = TZL_ROWGROUP_MAXNROW;
    cb->nnull = TZL_ROWGROUP_MAXNROW;
    cb->buftop = 12345;
    cb->imin = 3;
    cb->imax = 4;
    ASSERT_EQ(TZL_OK, tzl_colbuf_init(cb, mp));
    // The same pointer and the grown capacity of three times COLBUF_INITSZ show that the second
    // init keeps the buffer and does not shrink it back to the initial size.
    EXPECT_EQ(grown, cb->buf);
    EXPECT_EQ(3 * COLBUF_INITSZ, cb->bufmax);
    // The comparison covers the whole bitmap, NMAP_SZ bytes, not only the part a full group of
    // rows touched.
    static const uint8_t zero[NMAP_SZ] = {0};
    EXPECT_EQ(0, memcmp(zero, cb->nmap, sizeof cb->nmap));
    EXPECT_EQ(0, cb->nrow);
    EXPECT_EQ(0, cb->nnull);
    EXPECT_EQ(0, cb->buftop);
    EXPECT_EQ(-1, cb->imin);
    EXPECT_EQ(-1, cb->imax);

    // A negative capacity in an already set-up buffer is reported as an internal error instead of
    // being used.
    cb->bufmax = -1;
    EXPECT_EQ(TZL_ERR_INTERNAL, tzl_colbuf_init(cb, mp));
    mpool_destroy(mp);
}

// A stream writer starts counting at 0. A file writer starts at 8, past the 8 bytes tzl_create
// writes. A write that fails clears fp, and every later write fails the same way.
TEST(OutputRoutine, CountsBytesAndClosesForGoodOnFailure) {
    tzl_t* w;
    // /dev/null takes every write, so only the byte counting is under test here.
    FILE* fp = fopen("/dev/null", "wb");
    ASSERT_NE(nullptr, fp);
    ASSERT_EQ(TZL_OK, tzl_create_stream(&w, fp));
    EXPECT_EQ(0, w->fp_offset);
    ASSERT_EQ(TZL_OK, tzl_dowrite(w, "123456789", 9));
    ASSERT_EQ(TZL_OK, tzl_dowrite(w, "1234567", 7));
    EXPECT_EQ(16, w->fp_offset);
    // Closing a writer that never got a column is refused with TZL_ERR_INVAL, both here and after
    // a failed write below.
    EXPECT_EQ(TZL_ERR_INVAL, tzl_close(w)); // no columns

    ASSERT_EQ(TZL_OK, tzl_create(&w, "/dev/null"));
    // tzl_create has already written the 8-byte head, so the writes of 9 and 7 bytes bring the
    // offset from 8 to 24.
    EXPECT_EQ(8, w->fp_offset);
    ASSERT_EQ(TZL_OK, tzl_dowrite(w, "123456789", 9));
    ASSERT_EQ(TZL_OK, tzl_dowrite(w, "1234567", 7));
    EXPECT_EQ(24, w->fp_offset);
    EXPECT_EQ(TZL_ERR_INVAL, tzl_close(w)); // no columns

    // a write that reaches the device fails, closes the stream, and every
    // later write fails with the same error
    fp = fopen("/dev/full", "wb");
    ASSERT_NE(nullptr, fp);
    // Unbuffered, so the 1-byte write reaches /dev/full at once and fails with ENOSPC there, not
    // at a later flush.
    setvbuf(fp, nullptr, _IONBF, 0);
    ASSERT_EQ(TZL_OK, tzl_create_stream(&w, fp));
    EXPECT_EQ(TZL_ERR_IO, tzl_dowrite(w, "x", 1));
    EXPECT_EQ(ENOSPC, w->os_errno);
    // After the failure fp is cleared and the offset still reads 0, because the failed byte was
    // not counted.
    EXPECT_EQ(nullptr, w->fp);
    EXPECT_EQ(0, w->fp_offset);
    // errno is cleared first, so the ENOSPC seen afterwards must have been set again by the second
    // write from the kept os_errno.
    errno = 0;
    EXPECT_EQ(TZL_ERR_IO, tzl_dowrite(w, "y", 1));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(TZL_ERR_INVAL, tzl_close(w)); // no columns
}

TEST(ScratchBuffer, GrowsWithoutKeepingAndOnlyWhenNeeded) {
    mpool_t* mp = mpool_create();
    ASSERT_NE(nullptr, mp);
    char* buf = nullptr;
    int32_t sz = 0;
    // Starting from a null buffer of size 0, a request for 100 bytes gives a buffer of exactly
    // 100.
    char* a = tzl_ensure_space(mp, &buf, &sz, 100);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(100, sz);
    // A smaller request returns the same block and leaves the size alone.
    EXPECT_EQ(a, tzl_ensure_space(mp, &buf, &sz, 64));
    EXPECT_EQ(100, sz);
    // A larger request sets the size to exactly the request and stores the new block in buf as
    // well as returning it.
    char* b = tzl_ensure_space(mp, &buf, &sz, 4096);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(4096, sz);
    EXPECT_EQ(b, buf);
    mpool_destroy(mp);
}

} // namespace
