// The row cursor over the pages of one fetch: hostile pages refused before
// a value is read, values and null flags row by row, gathering, skipping,
// and no read of an earlier fetch's pages.  Every page lives in a block of
// exactly its size, so a read past it is an AddressSanitizer error.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tzl.h"

namespace {

using S = std::string;

struct Page {
    std::vector<char> mem;  // header and data, nothing more
    tzl_page_t* get() { return (tzl_page_t*)mem.data(); }
};

// A decompressed page of typ: the values, then the bitmap with the rows in
// nulls set.
Page page(tzl_typ_t typ, int32_t nrow, const S& values, std::vector<int> nulls = {}) {
    S map((size_t)(nrow + 7) / 8, '\0');
    for (int r : nulls) map[(size_t)r / 8] = (char)(map[(size_t)r / 8] | (0x80 >> (r % 8)));
    S data = values + map;
    Page p;
    p.mem.assign(TZL_PAGE_HDRSZ + data.size(), '\0');
    tzl_page_t* h = p.get();
    h->magic = TZL_PAGE_MAGIC;
    h->typ = typ;
    h->nrow = nrow;
    h->nnull = (int32_t)nulls.size();
    h->nmapoff = (int32_t)values.size();
    h->nbyte = h->zbyte = (int32_t)data.size();
    memcpy(h->buf, data.data(), data.size());
    return p;
}

S i32(std::vector<int32_t> v) { return S((const char*)v.data(), v.size() * 4); }
S blob(const S& bytes) {
    int32_t n = (int32_t)bytes.size();
    return S((const char*)&n, 4) + bytes;
}

struct Cursor {
    std::vector<tzl_colcur_t> col;
    tzl_rowcur_t cur;
    explicit Cursor(int ncap) : col((size_t)ncap) { tzl_rowcur_init(&cur, col.data(), ncap); }
    int start(std::vector<Page>& pages) {
        std::vector<tzl_page_t*> ptr;
        for (auto& p : pages) ptr.push_back(p.get());
        return tzl_rowcur_start(&cur, (int)ptr.size(), ptr.data());
    }
    int32_t take(int k) {
        const char* v;
        bool null;
        return tzl_rowcur_take(&cur, k, &v, &null);
    }
};

TEST(RowCursor, RefusesHostilePagesBeforeReadingAValue) {
    struct Case {
        const char* what;
        std::function<std::vector<Page>()> pages;
        int ncap;
        int rc;
        int badpage;
    };
    auto ints = [] { return page(TZL_TYP_INT32, 2, i32({1, 2})); };
    const Case cases[] = {
        {"text without its NUL", [&] { return std::vector<Page>{ints(), page(TZL_TYP_CSTR, 2, S("ab\0cd", 5))}; },
         2, TZL_ERR_FORMAT, 1},
        {"byte-string length past the values",
         [] { return std::vector<Page>{page(TZL_TYP_BYTEA, 1, S("\4\0\0\0xyz", 7))}; }, 1, TZL_ERR_FORMAT, 0},
        {"byte-string length cut short",
         [] { return std::vector<Page>{page(TZL_TYP_BYTEA, 2, blob("ab") + S("\0\0", 2))}; }, 1, TZL_ERR_FORMAT, 0},
        {"bitmap outside the data",
         [&] {
             std::vector<Page> v;
             v.push_back(ints());
             v[0].get()->nbyte = v[0].get()->zbyte = 8;  // the values only
             return v;
         },
         1, TZL_ERR_FORMAT, 0},
        {"unequal row counts", [&] { return std::vector<Page>{ints(), page(TZL_TYP_INT32, 3, i32({1, 2, 3}))}; }, 2,
         TZL_ERR_FORMAT, 1},
        {"compressed page",
         [&] {
             std::vector<Page> v;
             v.push_back(ints());
             v.push_back(ints());
             v[1].get()->zbyte = 4;
             return v;
         },
         2, TZL_ERR_FORMAT, 1},
        {"unknown type", [] { return std::vector<Page>{page((tzl_typ_t)12, 1, S(4, '\0'))}; }, 1, TZL_ERR_FORMAT, 0},
        {"more pages than cursors", [&] { return std::vector<Page>{ints(), ints()}; }, 1, TZL_ERR_INVAL, -1},
        {"no pages", [] { return std::vector<Page>{}; }, 0, TZL_OK, -1},
        {"no rows", [] { return std::vector<Page>{page(TZL_TYP_CSTR, 0, S())}; }, 1, TZL_OK, -1},
    };
    for (const Case& c : cases) {
        std::vector<Page> pages = c.pages();
        Cursor k(c.ncap);
        EXPECT_EQ(k.start(pages), c.rc) << c.what;
        EXPECT_EQ(k.cur.status, c.rc) << c.what;
        EXPECT_EQ(k.cur.badpage, c.badpage) << c.what;
        EXPECT_EQ(k.cur.nrow, 0) << c.what;
        if (c.rc != TZL_OK) {
            EXPECT_EQ(k.cur.npage, 0) << c.what;
        }
        // Whatever the start said, no page has a value to take.
        for (int i = 0; i < c.ncap; i++) EXPECT_EQ(k.take(i), -1) << c.what;
    }

    // A null page among good ones, and a negative count.
    Page good = ints();
    tzl_page_t* with_null[] = {good.get(), nullptr};
    Cursor k(2);
    EXPECT_EQ(tzl_rowcur_start(&k.cur, 2, with_null), TZL_ERR_FORMAT);
    EXPECT_EQ(k.cur.badpage, 1);
    EXPECT_EQ(tzl_rowcur_start(&k.cur, -1, with_null), TZL_ERR_INVAL);
}

// Three rows of four columns: int32 (row 1 null), text (rows 0 and 2 null,
// each still holding its ""), byte string (row 1 null, row 2 empty) and
// bool (stored as the stray byte 2 in row 0).
std::vector<Page> mixed() {
    std::vector<Page> v;
    v.push_back(page(TZL_TYP_INT32, 3, i32({7, 0, -9}), {1}));
    v.push_back(page(TZL_TYP_CSTR, 3, S("\0middle\0\0", 9), {0, 2}));
    v.push_back(page(TZL_TYP_BYTEA, 3, blob("xy") + blob("") + blob(""), {1}));
    v.push_back(page(TZL_TYP_BOOL, 3, S("\2\0\1", 3)));
    return v;
}

TEST(RowCursor, TakesEveryValueOnceThenStops) {
    std::vector<Page> pages = mixed();
    Cursor k(4);
    ASSERT_EQ(k.start(pages), TZL_OK);
    EXPECT_EQ(k.cur.nrow, 3);
    struct Want {
        int32_t span;
        size_t off;  // in the page's data
        bool null;
    };
    const Want want[3][4] = {
        {{4, 0, false}, {1, 0, true}, {6, 0, false}, {1, 0, false}},
        {{4, 4, true}, {7, 1, false}, {4, 6, true}, {1, 1, false}},
        {{4, 8, false}, {1, 8, true}, {4, 10, false}, {1, 2, false}},
    };
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            const char* v = nullptr;
            bool null = !want[r][c].null;
            EXPECT_EQ(tzl_rowcur_take(&k.cur, c, &v, &null), want[r][c].span) << r << "," << c;
            EXPECT_EQ(v, pages[(size_t)c].get()->buf + want[r][c].off) << r << "," << c;
            EXPECT_EQ(null, want[r][c].null) << r << "," << c;
        }
    }
    EXPECT_EQ(k.cur.status, TZL_OK);
    // Past the last row: refused, and the cursor stays at the end.
    for (int c = 0; c < 4; c++) {
        tzl_colcur_t before = k.col[(size_t)c];
        const char* v = nullptr;
        bool null = false;
        EXPECT_EQ(tzl_rowcur_take(&k.cur, c, &v, &null), -1);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(memcmp(&before, &k.col[(size_t)c], sizeof before), 0);
    }
    EXPECT_EQ(k.cur.status, TZL_ERR_FORMAT);
    // A new start clears the status.
    EXPECT_EQ(k.start(pages), TZL_OK);
    EXPECT_EQ(k.cur.status, TZL_OK);
}

TEST(RowCursor, GathersRowsAsTheWriterTakesThem) {
    std::vector<Page> pages = mixed();
    Cursor k(4);
    ASSERT_EQ(k.start(pages), TZL_OK);
    tzl_datum_t d[4];
    bool isnull[4];
    memset(d, 0, sizeof d);

    ASSERT_EQ(tzl_rowcur_gather(&k.cur, d, isnull), TZL_OK);
    EXPECT_EQ(d[0].i, 7);
    EXPECT_STREQ(d[1].t, "");
    EXPECT_EQ(d[2].a.ptr, pages[2].get()->buf + 4);
    EXPECT_EQ(d[2].a.len, 2);
    EXPECT_EQ(d[3].raw[0], 1);  // a stray byte becomes plain true
    EXPECT_EQ(std::vector<bool>(isnull, isnull + 4), std::vector<bool>({false, true, false, false}));

    ASSERT_EQ(tzl_rowcur_gather(&k.cur, d, isnull), TZL_OK);
    EXPECT_STREQ(d[1].t, "middle");
    EXPECT_EQ(d[1].t, pages[1].get()->buf + 1);
    EXPECT_EQ(d[2].a.len, 0);
    EXPECT_EQ(d[3].raw[0], 0);
    EXPECT_EQ(std::vector<bool>(isnull, isnull + 4), std::vector<bool>({true, false, true, false}));

    ASSERT_EQ(tzl_rowcur_gather(&k.cur, d, isnull), TZL_OK);
    EXPECT_EQ(d[0].i, -9);
    EXPECT_EQ(d[3].raw[0], 1);

    EXPECT_EQ(tzl_rowcur_gather(&k.cur, d, isnull), TZL_ERR_FORMAT);
    EXPECT_EQ(k.cur.status, TZL_ERR_FORMAT);
}

TEST(RowCursor, SkipsForwardOnly) {
    // Texts of varying length, so a step lands only where every value
    // before it was stepped over.
    std::vector<Page> pages;
    pages.push_back(page(TZL_TYP_INT64, 5, S((const char*)std::vector<int64_t>{10, 11, 12, 13, 14}.data(), 40)));
    pages.push_back(page(TZL_TYP_CSTR, 5, S("a\0bb\0\0dddd\0eeeee\0", 17), {2}));
    Cursor k(2);
    ASSERT_EQ(k.start(pages), TZL_OK);
    tzl_datum_t d[2] = {};
    bool isnull[2];

    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 0), TZL_OK);
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 3), TZL_OK);
    ASSERT_EQ(tzl_rowcur_gather(&k.cur, d, isnull), TZL_OK);
    EXPECT_EQ(d[0].I, 13);
    EXPECT_STREQ(d[1].t, "dddd");

    // Backwards or past the end: refused, nothing moved.
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 2), TZL_ERR_INVAL);
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 6), TZL_ERR_INVAL);
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, -1), TZL_ERR_INVAL);
    ASSERT_EQ(tzl_rowcur_gather(&k.cur, d, isnull), TZL_OK);
    EXPECT_EQ(d[0].I, 14);
    EXPECT_STREQ(d[1].t, "eeeee");
    EXPECT_EQ(k.cur.status, TZL_OK);

    // To the end, where nothing is left to take.
    ASSERT_EQ(k.start(pages), TZL_OK);
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 5), TZL_OK);
    EXPECT_EQ(k.take(0), -1);
    EXPECT_EQ(k.take(1), -1);
}

TEST(RowCursor, NeverReadsThePagesOfAnEarlierFetch) {
    Cursor k(2);
    {
        std::vector<Page> two = mixed();
        two.resize(2);
        ASSERT_EQ(k.start(two), TZL_OK);
        EXPECT_EQ(k.take(1), 1);
    }  // the earlier fetch's pages are gone
    std::vector<Page> one;
    one.push_back(page(TZL_TYP_INT32, 1, i32({5})));
    ASSERT_EQ(k.start(one), TZL_OK);
    EXPECT_EQ(k.take(1), -1);  // no second page in this fetch
    EXPECT_EQ(k.take(0), 4);

    {
        std::vector<Page> two = mixed();
        two.resize(2);
        ASSERT_EQ(k.start(two), TZL_OK);
    }
    std::vector<Page> bad;
    bad.push_back(page(TZL_TYP_CSTR, 1, S("x", 1)));
    ASSERT_EQ(k.start(bad), TZL_ERR_FORMAT);
    EXPECT_EQ(k.take(0), -1);
    EXPECT_EQ(k.take(1), -1);
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 0), TZL_OK);
    EXPECT_EQ(tzl_rowcur_skip(&k.cur, 1), TZL_ERR_INVAL);
}

}  // namespace
