// Pruning against an oracle: a file written by the library's writer with
// random data in many row groups, scanned with random predicates and
// fragments.  Sound: every row group holding a matching row is returned.
// Exact: where the statistics describe the data exactly (no NaN, texts
// shorter than the 40-byte images), the kept set is the one the keep rules
// give on the true minimum, maximum and counts.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <random>
#include <set>

#include "scan_fixture.h"
#include "tzl_scan_int.h"

using namespace scanfx;

namespace {

// Describes one test column: the name passed to the scan calls and the logical type given to the
// writer.
struct OracleCol {
    const char* name;
    tzl_typ_t typ;
};
// One column per logical type, so each trial exercises the pruning path of whichever column it
// draws.
const OracleCol kCols[] = {
    {"b", TZL_TYP_BOOL},  {"s", TZL_TYP_INT16},  {"i", TZL_TYP_INT32}, {"I", TZL_TYP_INT64},
    {"L", TZL_TYP_INT128}, {"f", TZL_TYP_FLOAT}, {"F", TZL_TYP_DOUBLE}, {"t", TZL_TYP_CSTR},
    {"d", TZL_TYP_DEC64}, {"D", TZL_TYP_DEC128}, {"dt", TZL_TYP_DATE},
};
const int kNcol = sizeof kCols / sizeof kCols[0];
const int kGroups = 10;
// Only the first row of every group after the first carries a ballast value this long, so each
// group boundary in the file falls exactly where the table's groups split.
const int32_t kBallast = 33554433;  // one value past the row-group limit

// One cell: the datum, its null flag, and the text it points to.
struct Cell {
    // For text columns, d.t must point into this cell's own text. Copying a Cell copies the
    // pointer too, so the pointer is set again just before each use.
    tzl_datum_t d{};
    bool null = false;
    std::string text;
};

// <0, 0, >0, or 2 when unordered (a NaN on either side).
int cmp(int stype, const tzl_datum_t& a, const tzl_datum_t& b) {
    switch (stype) {
    // Booleans compare as unsigned bytes, so 1 sorts above 0.
    case TZL_TYP_BOOL: return ((uint8_t)a.raw[0] > (uint8_t)b.raw[0]) - ((uint8_t)a.raw[0] < (uint8_t)b.raw[0]);
    case TZL_TYP_INT16: return (a.s > b.s) - (a.s < b.s);
    case TZL_TYP_INT32: return (a.i > b.i) - (a.i < b.i);
    case TZL_TYP_INT64: return (a.I > b.I) - (a.I < b.I);
    case TZL_TYP_INT128: return (a.L > b.L) - (a.L < b.L);
    case TZL_TYP_FLOAT:
        if (isnan(a.f) || isnan(b.f)) return 2;
        return (a.f > b.f) - (a.f < b.f);
    case TZL_TYP_DOUBLE:
        if (isnan(a.F) || isnan(b.F)) return 2;
        return (a.F > b.F) - (a.F < b.F);
    case TZL_TYP_CSTR: {
        // The strcmp result is narrowed to -1, 0 or 1, so that 2 stays free to mean unordered.
        int r = strcmp(a.t, b.t);
        return (r > 0) - (r < 0);
    }
    case TZL_TYP_DEC64:
        // The pattern that value() writes for a decimal NaN passes this test, so such cells
        // compare as unordered.
        if (((a.dec64.longs >> 58) & 0x1f) == 0x1f || ((b.dec64.longs >> 58) & 0x1f) == 0x1f) return 2;
        return tzl_dec64_cmp(&a.dec64, &b.dec64);
    case TZL_TYP_DEC128:
        if (((a.dec128.longs[1] >> 58) & 0x1f) == 0x1f || ((b.dec128.longs[1] >> 58) & 0x1f) == 0x1f) return 2;
        return tzl_dec128_cmp(&a.dec128, &b.dec128);
    }
    // Types not listed above count as unordered.
    return 2;
}

// Does the value x satisfy "x op v"?  Comparisons with NaN are false.
bool matches(int stype, int op, const tzl_datum_t& x, const tzl_datum_t& v) {
    int c = cmp(stype, x, v);
    // An unordered comparison satisfies only NE, so a NaN row matches NE and nothing else.
    if (c == 2) return op == TZL_OP_NE;
    switch (op) {
    case TZL_OP_EQ: return c == 0;
    case TZL_OP_NE: return c != 0;
    case TZL_OP_GT: return c > 0;
    case TZL_OP_GE: return c >= 0;
    case TZL_OP_LT: return c < 0;
    case TZL_OP_LE: return c <= 0;
    }
    return false;
}

struct Table {
    std::vector<std::vector<std::vector<Cell>>> groups;  // [g][row][col]
};

class Gen {
  public:
    // With a fixed seed, the same table and trials come out on every run.
    explicit Gen(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // pct 0 never hits and pct 100 always does.
    bool chance(int pct) { return uniform(0, 99) < pct; }

    // A value of column c from the integer k; texts go into cell.text.
    void value(int c, int64_t k, Cell& cell, bool nan) {
        tzl_datum_t& d = cell.d;
        // Clears the whole datum so that unwritten bytes are zero; for a NaN DEC128 only the upper
        // word is set below.
        memset(&d, 0, sizeof d);
        switch (TZL_TYP_STORED(kCols[c].typ)) {
        case TZL_TYP_BOOL: d.raw[0] = (char)(k & 1); break;
        case TZL_TYP_INT16: d.s = (int16_t)(k % 30000); break;
        // k stays within -50..1100, so k*40000 lies within about ±44,000,000 and fits in int32.
        case TZL_TYP_INT32: d.i = (int32_t)(k * 40000); break;
        case TZL_TYP_INT64: d.I = k * INT64_C(1000000000000); break;
        // The upper 64 bits are k-500, so order follows k; for example k=500 gives an upper half
        // of 0.
        case TZL_TYP_INT128: d.L = (__int128)(k - 500) * ((__int128)1 << 64) + (__int128)(uint64_t)(k * 0x9e3779b97f4a7c15ull); break;
        case TZL_TYP_FLOAT: d.f = nan ? NAN : (float)k * 0.5f; break;
        case TZL_TYP_DOUBLE: d.F = nan ? std::nan("") : (double)k * 0.25 - 100; break;
        case TZL_TYP_CSTR: {
            char buf[32];
            // Gives a letter from k/100 and four digits from k, so k=1234 becomes "m1234". Over
            // the range of k used here, strcmp order agrees with k.
            snprintf(buf, sizeof buf, "%c%04d", 'a' + (int)(k / 100 % 26), (int)(k % 10000));
            cell.text = buf;
            // Makes the text at least 40 characters, past what the bounds image holds, so add_to
            // marks the statistics unclean.
            if (nan) cell.text += std::string(40, (char)('a' + uniform(0, 25)));  // longer than the image
            break;
        }
        case TZL_TYP_DEC64:
            if (nan) d.dec64.longs = 0x7c00000000000000ull;
            else EXPECT_EQ(tzl_dec64_from_string(&d.dec64, std::to_string(k - 300).c_str()), TZL_OK);
            break;
        case TZL_TYP_DEC128:
            if (nan) d.dec128.longs[1] = 0x7c00000000000000ull;
            else EXPECT_EQ(tzl_dec128_from_string(&d.dec128, (std::to_string(k) + "000").c_str()), TZL_OK);
            break;
        }
    }

    Table table() {
        Table t;
        for (int g = 0; g < kGroups; g++) {
            // Every group has at least one row, so row picks such as the one in the trial loop
            // never face an empty group.
            int nrow = uniform(1, 40);
            std::vector<int64_t> base(kNcol), span(kNcol);
            std::vector<int> nullpct(kNcol), nanpct(kNcol);
            for (int c = 0; c < kNcol; c++) {
                base[c] = uniform(0, 1000);
                span[c] = uniform(0, 30);
                // A column is entirely null in about 15% of groups, has no nulls in about half the
                // rest, and otherwise is null at a random 1-60% rate.
                nullpct[c] = chance(15) ? 100 : chance(50) ? 0 : uniform(1, 60);
                nanpct[c] = chance(20) ? uniform(5, 50) : 0;
            }
            std::vector<std::vector<Cell>> rows(nrow, std::vector<Cell>(kNcol));
            for (int r = 0; r < nrow; r++)
                for (int c = 0; c < kNcol; c++) {
                    Cell& cell = rows[r][c];
                    cell.null = chance(nullpct[c]);
                    // Values come from k in [base, base+30], so each group covers a narrow, mostly
                    // distinct range that pruning can separate.
                    if (!cell.null) value(c, base[c] + uniform(0, (int)span[c]), cell, chance(nanpct[c]));
                }
            t.groups.push_back(std::move(rows));
        }
        return t;
    }
};

// t is non-const because the text pointers of its cells are aimed at their own strings here.
void write_table(const std::string& path, Table& t) {
    tzl_t* w = nullptr;
    ASSERT_EQ(tzl_create(&w, path.c_str()), TZL_OK);
    for (int c = 0; c < kNcol; c++) ASSERT_EQ(tzl_create_column(w, kCols[c].name, kCols[c].typ, c % 2, false), TZL_OK);
    ASSERT_EQ(tzl_create_column(w, "ballast", TZL_TYP_BYTEA, true, false), TZL_OK);
    // A value past the row-group limit starts a new group.
    std::string ballast((size_t)kBallast, '\0');
    for (size_t g = 0; g < t.groups.size(); g++) {
        for (size_t r = 0; r < t.groups[g].size(); r++) {
            std::vector<tzl_datum_t> d(kNcol + 1);
            std::unique_ptr<bool[]> isnull(new bool[kNcol + 1]);
            for (int c = 0; c < kNcol; c++) {
                Cell& cell = t.groups[g][r][c];
                if (kCols[c].typ == TZL_TYP_CSTR) cell.d.t = cell.text.c_str();
                d[c] = cell.d;
                isnull[c] = cell.null;
            }
            d[kNcol].a.ptr = ballast.data();
            // Rows other than the first of a later group get an empty ballast value.
            d[kNcol].a.len = (g > 0 && r == 0) ? kBallast : 0;
            isnull[kNcol] = false;
            ASSERT_EQ(tzl_append(w, kNcol + 1, d.data(), isnull.get()), TZL_OK);
        }
    }
    ASSERT_EQ(tzl_close(w), TZL_OK);
}

// The keep rule of operators 1 to 6 on a true minimum and maximum.
bool rule(int stype, int op, const tzl_datum_t& v, const tzl_datum_t& mn, const tzl_datum_t& mx) {
    // Bounds leave NaNs out, so equal bounds do not prove every row equal.
    if (op == TZL_OP_NE && (stype == TZL_TYP_FLOAT || stype == TZL_TYP_DOUBLE || stype == TZL_TYP_DEC64 ||
                            stype == TZL_TYP_DEC128))
        return true;
    // vmin and vmax order the literal against the bounds. With mn=3, mx=7 and v=7, GT gives
    // vmax=0, so the group is pruned.
    int vmin = cmp(stype, v, mn), vmax = cmp(stype, v, mx);
    if (vmin == 2 || vmax == 2) {
        // A NaN literal: binary floating point follows the comparisons
        // (all false), a decimal NaN never prunes.
        return op == TZL_OP_NE || stype == TZL_TYP_DEC64 || stype == TZL_TYP_DEC128;
    }
    switch (op) {
    case TZL_OP_EQ: return vmin >= 0 && vmax <= 0;
    // NE prunes only a group whose bounds both equal the literal.
    case TZL_OP_NE: return !(vmin == 0 && vmax == 0);
    case TZL_OP_GT: return vmax < 0;
    case TZL_OP_GE: return vmax <= 0;
    case TZL_OP_LT: return vmin > 0;
    case TZL_OP_LE: return vmin >= 0;
    }
    return true;
}

struct Summary {
    // Becomes false once a NaN or an overlong text is seen, because the bounds then no longer
    // describe the values exactly.
    bool clean = true;  // statistics describe the values exactly
    int64_t nrow = 0, nnull = 0;
    // mn and mx are valid only once has is set. A NaN first value leaves them as NaN, since every
    // later cmp returns 2, but such a summary is already unclean.
    bool has = false;
    tzl_datum_t mn{}, mx{};
};

void add_to(Summary& s, int stype, const Cell& cell) {
    s.nrow++;
    if (cell.null) { s.nnull++; return; }
    if (cmp(stype, cell.d, cell.d) == 2 || (stype == TZL_TYP_CSTR && cell.text.size() >= 40)) s.clean = false;
    if (!s.has) { s.mn = s.mx = cell.d; s.has = true; return; }
    if (cmp(stype, cell.d, s.mn) < 0) s.mn = cell.d;
    if (cmp(stype, cell.d, s.mx) > 0) s.mx = cell.d;
}

// The model's verdict for the statistics s of one predicate.
bool model_keep(int stype, int op, const tzl_datum_t& v, const Summary& s) {
    if (op == TZL_OP_ISNULL) return s.nnull != 0;
    if (op == TZL_OP_ISNOTNULL) return s.nnull != s.nrow;
    // Without a non-null value there are no bounds, and the model keeps the group.
    if (!s.has) return true;
    return rule(stype, op, v, s.mn, s.mx);
}

TEST(ScanOracle, PrunesSoundlyAndByTheRules) {
    TempDir dir;
    const std::string path = dir / "oracle.tzl";
    Gen gen(20240611);
    Table t = gen.table();
    write_table(path, t);
    // An ASSERT inside write_table returns only from that helper, so the test checks for a fatal
    // failure here and stops.
    if (HasFatalFailure()) return;

    tzl_scan_t* probe = nullptr;
    ASSERT_EQ(tzl_scan_open(&probe, path.c_str()), TZL_OK);
    // Confirms that the ballast split produced exactly the table's groups, with matching row
    // counts.
    ASSERT_EQ(probe->schema.nrowgroup, kGroups);
    for (int g = 0; g < kGroups; g++) ASSERT_EQ(tzl_scan_get_rowgroup_size(probe, g), (int64_t)t.groups[g].size());
    tzl_scan_close(probe);

    int exact_checked = 0;
    for (int trial = 0; trial < 1500; trial++) {
        const int c = gen.uniform(0, kNcol - 1);
        const int stype = TZL_TYP_STORED(kCols[c].typ);
        const int op = gen.uniform(TZL_OP_EQ, TZL_OP_IN);
        // Literals: values near the data, present values, NaNs, long texts.
        int nlit = op == TZL_OP_IN ? gen.uniform(1, 4) : op >= TZL_OP_ISNULL ? 0 : 1;
        std::vector<Cell> lits(nlit);
        for (auto& l : lits) {
            const auto& grp = t.groups[gen.uniform(0, kGroups - 1)];
            const Cell& some = grp[gen.uniform(0, (int)grp.size() - 1)][c];
            // Half the literals reuse an existing value, so EQ and bound-equal cases are hit
            // exactly. The others range beyond the data on both sides, and 10% of them are NaN.
            if (!some.null && gen.chance(50)) {
                l = some;
            } else {
                gen.value(c, gen.uniform(-50, 1100), l, gen.chance(10));
            }
        }
        std::vector<tzl_datum_t> args;
        for (auto& l : lits) {
            // Re-aims the text pointer at this literal's own string. Generated literals have a
            // null pointer after value(), and copied ones point at the source cell.
            if (stype == TZL_TYP_CSTR) l.d.t = l.text.c_str();
            args.push_back(l.d);
        }
        const int nfrag = gen.chance(30) ? gen.uniform(1, 4) : 0;
        const int fragid = nfrag ? gen.uniform(0, nfrag - 1) : 0;

        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, path.c_str()), TZL_OK);
        ASSERT_EQ(tzl_scan_add_required(sc, kCols[c].name), TZL_OK);
        ASSERT_EQ(tzl_scan_add_lens(sc, kCols[c].name, op, nlit, args.data()), TZL_OK);
        if (nfrag) {
            ASSERT_EQ(tzl_scan_add_fragment(sc, fragid, nfrag), TZL_OK);
        }
        std::set<int> kept;
        int n, rc, fetched = 0;
        tzl_page_t** pg;
        while ((rc = tzl_scan_next(sc, &n, &pg, false)) == TZL_OK) fetched++;
        ASSERT_EQ(rc, TZL_END);
        // The qualify list is read only after a scan has started; an unstarted scan kept nothing.
        if (sc->started)
            for (int k = 0; k < sc->qualify_top; k++) kept.insert(sc->qualify_index[k]);
        ASSERT_EQ(fetched, (int)kept.size());
        tzl_scan_close(sc);

        // The in-list as the two bounds, NaN literals left out.
        std::vector<std::pair<int, tzl_datum_t>> preds;
        if (op == TZL_OP_IN) {
            const tzl_datum_t* lo = nullptr;
            const tzl_datum_t* hi = nullptr;
            for (auto& a : args) {
                // Skips NaN literals and keeps lo and hi as the least and greatest remaining
                // literals. IN is then modelled as GE lo and LE hi; if every literal is NaN, there
                // is no predicate and the model keeps all groups.
                if (cmp(stype, a, a) == 2) continue;
                if (!lo) lo = hi = &a;
                else if (cmp(stype, a, *lo) < 0) lo = &a;
                else if (cmp(stype, a, *hi) > 0) hi = &a;
            }
            if (lo) preds = {{TZL_OP_GE, *lo}, {TZL_OP_LE, *hi}};
        } else {
            // ISNULL and ISNOTNULL get a zeroed datum that the model ignores.
            preds = {{op, nlit ? args[0] : tzl_datum_t{}}};
        }

        Summary file;
        std::vector<Summary> sums(kGroups);
        for (int g = 0; g < kGroups; g++)
            for (auto& row : t.groups[g]) {
                add_to(sums[g], stype, row[c]);
                add_to(file, stype, row[c]);
            }
        // The file-level verdict: if the file summary fails, the model expects no group to be
        // kept.
        bool file_pass = true;
        for (auto& p : preds) file_pass = file_pass && model_keep(stype, p.first, p.second, file);

        for (int g = 0; g < kGroups; g++) {
            // Group g belongs to fragment g % nfrag; with nfrag=3 and fragid=1, that is groups 1,
            // 4 and 7.
            bool in_fragment = nfrag == 0 || g % nfrag == fragid;
            bool match = false;
            for (auto& row : t.groups[g]) {
                const Cell& x = row[c];
                if (op == TZL_OP_ISNULL) match |= x.null;
                else if (op == TZL_OP_ISNOTNULL) match |= !x.null;
                else if (x.null) continue;
                else if (op == TZL_OP_IN)
                    for (auto& a : args) match |= matches(stype, TZL_OP_EQ, x.d, a);
                else match |= matches(stype, op, x.d, args[0]);
            }
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " column " << kCols[c].name << " op " << op
                                              << " group " << g << " fragment " << fragid << "/" << nfrag);
            // Soundness: a group in the fragment that holds a matching row must be kept.
            if (in_fragment && match) {
                EXPECT_TRUE(kept.count(g)) << "a matching row group was pruned";
            }
            if (!in_fragment) {
                EXPECT_FALSE(kept.count(g)) << "outside the fragment";
            }
            // The exact comparison runs only when the whole column is clean, since one unclean
            // group can change the file bounds.
            if (in_fragment && file.clean) {
                bool keep = file_pass;
                for (auto& p : preds) keep = keep && model_keep(stype, p.first, p.second, sums[g]);
                EXPECT_EQ(kept.count(g) == 1, keep) << "kept set differs from the rules";
                exact_checked++;
            }
        }
        // Stops after the first failing trial to keep the output short.
        if (HasFailure()) break;
    }
    // Ensures that the exact branch ran at least once for this seed.
    EXPECT_GT(exact_checked, 0);
}

}  // namespace
