// Pruning never skips a match: for random small files made by the writer
// (NaN, infinities, -0, nulls, constant row groups) and for forged forms
// of them that other writers may make or the upload check may let through
// (a NaN-first chunk with NaN bounds, column bounds taken from the ordered
// chunk bounds alone or set to NaN, column bounds that miss chunks, and
// the same as a split directory), no condition skips a row group or the
// file while it holds a row the condition matches.  Matching follows IEEE
// comparison on each value's number: a NaN matches only "not equal", a
// null matches no comparison.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <set>

#include "raw_file.h"
#include "scan_fixture.h"
#include "tzl_order.h"
#include "tzl_scan_int.h"

using namespace scanfx;

namespace {

const double kInf = HUGE_VAL;
const double kNaN = std::nan("");

enum Family { FLOATS, DECIMALS, INTEGERS };

struct PropCol {
    const char* name;
    tzl_typ_t typ;
    Family fam;
};
const PropCol kCols[] = {
    {"f", TZL_TYP_FLOAT, FLOATS},     {"F", TZL_TYP_DOUBLE, FLOATS}, {"d", TZL_TYP_DEC64, DECIMALS},
    {"D", TZL_TYP_DEC128, DECIMALS},  {"i", TZL_TYP_INT32, INTEGERS}, {"I", TZL_TYP_INT64, INTEGERS},
};
const int kNcol = sizeof kCols / sizeof kCols[0];
const int32_t kBallast = 33554433;  // one value past the row-group limit

// A value by its number (what the oracle compares) and, for decimals, the
// text that makes it, so that 2.50 and 2.5 are different bits of one value.
struct Val {
    double key;
    const char* dec;
};
const Val kFloats[] = {{-kInf, "-Infinity"}, {-3, "-3"}, {-1, "-1"}, {-0.0, "-0"}, {0, "0"},   {1, "1"},
                       {2.5, "2.5"},        {3, "3"},   {kInf, "Infinity"}, {kNaN, nullptr}, {2.5, "2.50"}, {1, "1.0"}};
const Val kInts[] = {{-2147483648.0, nullptr}, {-3, nullptr}, {-1, nullptr}, {0, nullptr},
                     {1, nullptr},             {3, nullptr},  {2147483647.0, nullptr}};
// Literals: the values, and numbers between and beyond them.
const double kBetween[] = {-4, -2, 2, 4};

struct Cell {
    bool null = false;
    double key = 0;
    tzl_datum_t d{};
};

tzl_datum_t make_datum(int stype, const Val& v) {
    tzl_datum_t d{};
    switch (stype) {
    case TZL_TYP_FLOAT: d.f = (float)v.key; break;
    case TZL_TYP_DOUBLE: d.F = v.key; break;
    case TZL_TYP_INT32: d.i = (int32_t)v.key; break;
    case TZL_TYP_INT64: d.I = (int64_t)v.key; break;
    case TZL_TYP_DEC64:
        if (isnan(v.key)) d.dec64.longs = 0x7c00000000000000ull;
        else EXPECT_EQ(tzl_dec64_from_string(&d.dec64, v.dec), TZL_OK) << v.dec;
        break;
    case TZL_TYP_DEC128:
        if (isnan(v.key)) d.dec128.longs[1] = 0x7c00000000000000ull;
        else EXPECT_EQ(tzl_dec128_from_string(&d.dec128, v.dec), TZL_OK) << v.dec;
        break;
    }
    return d;
}

std::vector<Val> values_of(Family fam) {
    if (fam == INTEGERS) return std::vector<Val>(std::begin(kInts), std::end(kInts));
    std::vector<Val> v(std::begin(kFloats), std::end(kFloats));
    if (fam == FLOATS) v.resize(v.size() - 2);  // the decimal spellings
    return v;
}

std::vector<Val> literals_of(Family fam) {
    std::vector<Val> v = values_of(fam);
    static const char* texts[] = {"-4", "-2", "2", "4"};
    for (int k = 0; k < 4; k++) v.push_back({kBetween[k], texts[k]});
    return v;
}

// Does the value x match "x op v"?  IEEE: every comparison with a NaN is
// false but "not equal".
bool matches(int op, double x, double v) {
    switch (op) {
    case TZL_OP_EQ: return x == v;
    case TZL_OP_NE: return x != v;
    case TZL_OP_GT: return x > v;
    case TZL_OP_GE: return x >= v;
    case TZL_OP_LT: return x < v;
    case TZL_OP_LE: return x <= v;
    }
    return false;
}

struct Table {
    std::vector<std::vector<std::vector<Cell>>> groups;  // [g][row][col]
};

Table random_table(std::mt19937& rng) {
    auto uni = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Table t;
    int ngroup = uni(1, 4);
    for (int g = 0; g < ngroup; g++) {
        int nrow = uni(1, 6);
        std::vector<std::vector<Cell>> rows(nrow, std::vector<Cell>(kNcol));
        for (int c = 0; c < kNcol; c++) {
            std::vector<Val> vals = values_of(kCols[c].fam);
            int nullpct = uni(0, 3) == 0 ? 100 : uni(0, 1) ? 0 : 30;
            // A constant group with NaNs among its rows hides them behind
            // equal bounds; a NaN first gives a NaN-first chunk.
            bool constant = uni(0, 2) == 0;
            const Val one = vals[uni(0, (int)vals.size() - 1)];
            int nanpct = uni(0, 2) == 0 ? 40 : 0;
            for (int r = 0; r < nrow; r++) {
                Cell& cell = rows[r][c];
                cell.null = uni(0, 99) < nullpct;
                if (cell.null) continue;
                Val v = constant ? one : vals[uni(0, (int)vals.size() - 1)];
                if (kCols[c].fam != INTEGERS && uni(0, 99) < nanpct) v = {kNaN, nullptr};
                cell.key = v.key;
                cell.d = make_datum(TZL_TYP_STORED(kCols[c].typ), v);
            }
        }
        t.groups.push_back(std::move(rows));
    }
    return t;
}

void write_table(const std::string& path, const Table& t) {
    tzl_t* w = nullptr;
    ASSERT_EQ(tzl_create(&w, path.c_str()), TZL_OK);
    for (int c = 0; c < kNcol; c++) ASSERT_EQ(tzl_create_column(w, kCols[c].name, kCols[c].typ, false, false), TZL_OK);
    ASSERT_EQ(tzl_create_column(w, "ballast", TZL_TYP_BYTEA, true, false), TZL_OK);
    // A value past the row-group limit starts a new group.
    std::string ballast((size_t)kBallast, '\0');
    for (size_t g = 0; g < t.groups.size(); g++) {
        for (size_t r = 0; r < t.groups[g].size(); r++) {
            std::vector<tzl_datum_t> d(kNcol + 1);
            bool isnull[kNcol + 1];
            for (int c = 0; c < kNcol; c++) {
                d[c] = t.groups[g][r][c].d;
                isnull[c] = t.groups[g][r][c].null;
            }
            d[kNcol].a.ptr = ballast.data();
            d[kNcol].a.len = (g > 0 && r == 0) ? kBallast : 0;
            isnull[kNcol] = false;
            ASSERT_EQ(tzl_append(w, kNcol + 1, d.data(), isnull), TZL_OK);
        }
    }
    ASSERT_EQ(tzl_close(w), TZL_OK);
}

// ---- forging the footer of a writer-made file ----

bool first_is_nan(const std::vector<std::vector<Cell>>& rows, int c) {
    for (const auto& row : rows)
        if (!row[c].null) return isnan(row[c].key);
    return false;
}

enum Forge {
    NAN_CHUNKS_ORDERED_COLUMN,  // NaN-first chunks keep NaN bounds; column bounds from the other chunks
    NAN_CHUNKS_NAN_COLUMN,      // the same, with NaN column bounds
    NARROW_COLUMN,              // column bounds of the first chunk with bounds alone
};

// A forged form of the writer's file w of table t.
std::string forge(const std::string& w, const Table& t, Forge how) {
    Raw f{w};
    const int64_t nrg = f.hd().nrowgroup;
    for (int c = 0; c < kNcol; c++) {
        const int stype = TZL_TYP_STORED(kCols[c].typ);
        colstat_t cs = f.cs(c);
        if (!cs.hasminmax) continue;
        if (how == NARROW_COLUMN) {
            for (int64_t g = 0; g < nrg; g++) {
                colmeta_t m = f.cm(g, c);
                if (!m.hasminmax) continue;
                cs.minval = m.minval;
                cs.maxval = m.maxval;
                break;
            }
            f.cs(c, cs);
            continue;
        }
        if (kCols[c].fam == INTEGERS) continue;
        bool any_nan = false, set = false;
        tzl_datum_t lo{}, hi{}, nan = make_datum(stype, {kNaN, nullptr});
        for (int64_t g = 0; g < nrg; g++) {
            colmeta_t m = f.cm(g, c);
            if (first_is_nan(t.groups[g], c)) {
                // a NaN-first chunk with ordered values has writer bounds;
                // one of NaNs alone has none, and gets NaN bounds here
                m.hasminmax = 1;
                m.minval = m.maxval = nan;
                f.cm(g, c, m);
                any_nan = true;
                continue;
            }
            if (!m.hasminmax) continue;
            if (!set || tzl_image_cmp(stype, &m.minval, &lo) < 0) lo = m.minval;
            if (!set || tzl_image_cmp(stype, &m.maxval, &hi) > 0) hi = m.maxval;
            set = true;
        }
        if (!any_nan) continue;
        if (how == NAN_CHUNKS_NAN_COLUMN || !set) {
            cs.minval = cs.maxval = nan;
        } else {
            cs.minval = lo;
            cs.maxval = hi;
        }
        f.cs(c, cs);
    }
    f.rehash();  // the footer hash again, so that the file still opens and checks
    return f.b;
}

// ---- the property ----

struct Pred {
    int op;
    std::vector<Val> lits;
};

std::vector<Pred> predicates(Family fam, std::mt19937& rng) {
    std::vector<Pred> p;
    std::vector<Val> lits = literals_of(fam);
    for (const Val& v : lits)
        for (int op = TZL_OP_EQ; op <= TZL_OP_LE; op++) p.push_back({op, {v}});
    p.push_back({TZL_OP_ISNULL, {}});
    p.push_back({TZL_OP_ISNOTNULL, {}});
    for (int k = 0; k < 6; k++) {
        Pred in{TZL_OP_IN, {}};
        int n = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int j = 0; j < n; j++) in.lits.push_back(lits[std::uniform_int_distribution<int>(0, (int)lits.size() - 1)(rng)]);
        p.push_back(in);
    }
    return p;
}

bool group_matches(const std::vector<std::vector<Cell>>& rows, int c, const Pred& p) {
    for (const auto& row : rows) {
        const Cell& x = row[c];
        if (p.op == TZL_OP_ISNULL) {
            if (x.null) return true;
        } else if (p.op == TZL_OP_ISNOTNULL) {
            if (!x.null) return true;
        } else if (!x.null) {
            for (const Val& v : p.lits)
                if (matches(p.op == TZL_OP_IN ? TZL_OP_EQ : p.op, x.key, v.key)) return true;
        }
    }
    return false;
}

// The row groups a scan of path with predicate p on column c keeps.
std::set<int> kept_groups(const std::string& path, int c, const Pred& p) {
    std::set<int> kept;
    tzl_scan_t* sc = nullptr;
    EXPECT_EQ(tzl_scan_open(&sc, path.c_str()), TZL_OK);
    if (!sc) return kept;
    const int stype = TZL_TYP_STORED(kCols[c].typ);
    std::vector<tzl_datum_t> args;
    for (const Val& v : p.lits) args.push_back(make_datum(stype, v));
    EXPECT_EQ(tzl_scan_add_required(sc, kCols[c].name), TZL_OK);
    EXPECT_EQ(tzl_scan_add_lens(sc, kCols[c].name, p.op, (int)args.size(), args.data()), TZL_OK);
    int n;
    tzl_page_t** pg;
    int rc = tzl_scan_next(sc, &n, &pg, false);
    EXPECT_TRUE(rc == TZL_OK || rc == TZL_END) << rc;
    if (sc->started)
        for (int k = 0; k < sc->qualify_top; k++) kept.insert(sc->qualify_index[k]);
    tzl_scan_close(sc);
    return kept;
}

std::string describe(const Pred& p) {
    std::string s = "op " + std::to_string(p.op);
    for (const Val& v : p.lits) s += " " + (v.dec ? std::string(v.dec) : std::to_string(v.key));
    return s;
}

void check_property(const std::string& path, const Table& t, std::mt19937& rng) {
    for (int c = 0; c < kNcol; c++) {
        for (const Pred& p : predicates(kCols[c].fam, rng)) {
            std::set<int> kept = kept_groups(path, c, p);
            for (int g = 0; g < (int)t.groups.size(); g++) {
                if (group_matches(t.groups[g], c, p) && !kept.count(g)) {
                    ADD_FAILURE() << path << ": column " << kCols[c].name << " " << describe(p) << " skips row group "
                                  << g << ", which holds a matching row";
                    return;
                }
            }
        }
    }
}

// The writer leaves NaNs out of both chunk and column bounds, so its column
// bounds cover every chunk's and still end a scan before anything is read.
TEST(ScanPruneProperty, WriterFilesWithNaNsStillSkipWholeFiles) {
    TempDir dir;
    const std::string path = dir / "nan.tzl";
    Table t;
    t.groups.resize(1);
    for (double x : {kNaN, 1.0, kNaN, 3.0}) {
        std::vector<Cell> row(kNcol);
        for (int c = 0; c < kNcol; c++) {
            Val v = {x, x == 1.0 ? "1" : "3"};
            if (kCols[c].fam == INTEGERS && isnan(x)) v = {2, nullptr};
            row[c].key = v.key;
            row[c].d = make_datum(TZL_TYP_STORED(kCols[c].typ), v);
        }
        t.groups[0].push_back(row);
    }
    ASSERT_NO_FATAL_FAILURE(write_table(path, t));
    for (int c = 0; c < kNcol; c++) {
        SCOPED_TRACE(kCols[c].name);
        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, path.c_str()), TZL_OK);
        tzl_datum_t v = make_datum(TZL_TYP_STORED(kCols[c].typ), {4, "4"});
        ASSERT_EQ(tzl_scan_add_required(sc, kCols[c].name), TZL_OK);
        ASSERT_EQ(tzl_scan_add_lens(sc, kCols[c].name, TZL_OP_GT, 1, &v), TZL_OK);
        int n;
        tzl_page_t** pg;
        EXPECT_EQ(tzl_scan_next(sc, &n, &pg, false), TZL_END);
        EXPECT_FALSE(sc->started);
        tzl_scan_close(sc);
    }
}

TEST(ScanPruneProperty, NoConditionSkipsAMatchingRow) {
    TempDir dir;
    std::mt19937 rng(20250117);
    for (int file = 0; file < 12; file++) {
        Table t = random_table(rng);
        const std::string w = dir / ("w" + std::to_string(file) + ".tzl");
        ASSERT_NO_FATAL_FAILURE(write_table(w, t));
        {
            tzl_scan_t* sc = nullptr;
            ASSERT_EQ(tzl_scan_open(&sc, w.c_str()), TZL_OK);
            ASSERT_EQ(sc->schema.nrowgroup, (int64_t)t.groups.size());
            tzl_scan_close(sc);
        }
        SCOPED_TRACE("file " + std::to_string(file));
        check_property(w, t, rng);

        const std::string bytes = read_file(w);
        for (Forge how : {NAN_CHUNKS_ORDERED_COLUMN, NAN_CHUNKS_NAN_COLUMN, NARROW_COLUMN}) {
            const std::string p = dir / ("f" + std::to_string(file) + "-" + std::to_string(how) + ".tzl");
            write_file(p, forge(bytes, t, how));
            check_property(p, t, rng);
            if (how == NAN_CHUNKS_ORDERED_COLUMN) {
                const std::string s = dir / ("s" + std::to_string(file));
                ASSERT_EQ(tzlx_split(s.c_str(), p.c_str()), TZL_OK);
                check_property(s, t, rng);
            }
        }
        if (HasFailure()) break;
    }
}

}  // namespace
