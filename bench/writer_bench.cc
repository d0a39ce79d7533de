// Throughput of the writer on a mixed table (int64, int32, double, short
// text, date, dec64), next to what the same bytes cost to compress with LZ4
// alone and to write raw.
//
//   BM_Append/<compressible>/<dec64>  rows appended and written through
//                              tzl_append (dec64 0: that column as int64)
//   BM_RowsOnly/<compressible> the row generator alone (part of BM_Append)
//   BM_Lz4Only/<compressible>  LZ4_compress_default over the same chunk images
//   BM_RawWrite/<compressible> fwrite of as many bytes as the file holds
//
// Counters: rows/s and bytes/s of values; allocs_per_row (heap allocations
// during the appends, per row: must stay near 0) and peak_rss_MB.
//
// Rows: TZL_BENCH_ROWS (default 10000000).
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "tzl.h"

// Every heap allocation of the process is counted, so the append path can be
// shown to allocate nothing per value.
static std::atomic<long> g_allocs{0};
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

namespace {

const int NCOL = 6;
const int POOL = 1 << 12; // distinct decimals to draw from

int64_t BenchRows() {
    const char* s = getenv("TZL_BENCH_ROWS");
    return s ? atoll(s) : 10000000;
}

// Texts and decimals made once; the rows themselves are made on the fly
// into one reused array, as a loader does.
struct Pools {
    std::vector<std::string> text;
    std::vector<decDouble> dec;
};

const Pools& GetPools(bool compressible) {
    static Pools p[2];
    Pools& pl = p[compressible];
    if (!pl.text.empty()) return pl;
    std::mt19937_64 rng(42);
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    char buf[64];
    for (int i = 0; i < POOL; i++) {
        uint64_t x = rng();
        if (compressible) {
            pl.text.push_back(words[i % 8]);
            snprintf(buf, sizeof buf, "%d.%02d", i % 50, i % 4 * 25);
        } else {
            std::string s;
            for (int k = 8 + (int)(x % 9); k > 0; k--) s += (char)('!' + (rng() % 90));
            pl.text.push_back(s);
            snprintf(buf, sizeof buf, "%lld.%04d", (long long)(x % 100000000), (int)((x >> 40) % 10000));
        }
        decDouble d;
        tzl_dec64_from_string(&d, buf);
        pl.dec.push_back(d);
    }
    return pl;
}

struct RowGen {
    const Pools& pl;
    bool compressible;
    uint64_t s = 0x9e3779b97f4a7c15;
    char text[24] = {};

    uint64_t Next() { // splitmix64
        uint64_t z = (s += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // Fills one row; returns the bytes of its values.  Uncompressible rows
    // get a fresh random text of 8 to 16 characters.
    int64_t Fill(tzl_datum_t* row, int64_t r) {
        int64_t tlen;
        if (compressible) {
            row[0].I = 1000000 + r;
            row[1].i = (int32_t)(r % 100);
            row[2].F = (double)(r % 16) * 0.25;
            const std::string& t = pl.text[r % 8];
            row[3].t = t.c_str();
            tlen = (int64_t)t.size();
            row[4].i = (int32_t)(19000 + r / 100000);
            row[5].dec64 = pl.dec[r % 200];
        } else {
            uint64_t x = Next(), y = Next(), z = Next();
            row[0].I = (int64_t)x;
            row[1].i = (int32_t)(x >> 7);
            row[2].F = (double)(int64_t)y / 3.0;
            tlen = 8 + (int64_t)(z % 9);
            for (int k = 0; k < tlen; k++, y >>= 4, z = z >> 4 | z << 60) text[k] = (char)('!' + ((y ^ z) & 63));
            text[tlen] = 0;
            row[3].t = text;
            row[4].i = (int32_t)((x >> 20) % 40000);
            row[5].dec64 = pl.dec[(x >> 40) & (POOL - 1)];
        }
        return 8 + 4 + 8 + tlen + 1 + 4 + 8;
    }
};

std::string TmpPath(const char* what) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/tzlbench_" + what + "_" + std::to_string(getpid());
}

long PeakRssMB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

int64_t g_file_bytes[2];

void BM_Append(benchmark::State& state) {
    bool compressible = state.range(0);
    RowGen gen{GetPools(compressible), compressible};
    int64_t nrow = BenchRows();
    std::string path = TmpPath("append");
    tzl_datum_t row[NCOL];
    memset(row, 0, sizeof row);
    bool isnull[NCOL] = {false, false, false, false, false, false};
    long allocs = 0;
    int64_t value_bytes = 0;
    for (auto _ : state) {
        tzl_t* w;
        if (tzl_create(&w, path.c_str()) != TZL_OK) {
            state.SkipWithError("tzl_create");
            return;
        }
        tzl_create_column(w, "id", TZL_TYP_INT64, false, false);
        tzl_create_column(w, "qty", TZL_TYP_INT32, false, false);
        tzl_create_column(w, "price", TZL_TYP_DOUBLE, false, false);
        tzl_create_column(w, "tag", TZL_TYP_CSTR, true, false);
        tzl_create_column(w, "day", TZL_TYP_DATE, false, false);
        // without decimals the last column is a plain int64, to show what
        // the decimal comparisons of the statistics cost
        tzl_create_column(w, "amount", state.range(1) ? TZL_TYP_DEC64 : TZL_TYP_INT64, false, false);
        long a0 = g_allocs.load();
        for (int64_t r = 0; r < nrow; r++) {
            value_bytes += gen.Fill(row, r);
            if (tzl_append(w, NCOL, row, isnull) != TZL_OK) {
                state.SkipWithError("tzl_append");
                tzl_close(w);
                return;
            }
        }
        allocs += g_allocs.load() - a0;
        if (tzl_close(w) != TZL_OK) {
            state.SkipWithError("tzl_close");
            return;
        }
    }
    FILE* f = state.range(1) ? fopen(path.c_str(), "rb") : nullptr;
    if (f) {
        fseek(f, 0, SEEK_END);
        g_file_bytes[compressible] = ftell(f);
        fclose(f);
    }
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations() * nrow);
    state.SetBytesProcessed(value_bytes);
    state.counters["allocs_per_row"] = (double)allocs / (double)(state.iterations() * nrow);
    state.counters["peak_rss_MB"] = (double)PeakRssMB();
}

// The generator alone: what BM_Append spends making its rows, to be taken
// off its time to see the writer's own share.
void BM_RowsOnly(benchmark::State& state) {
    bool compressible = state.range(0);
    RowGen gen{GetPools(compressible), compressible};
    int64_t nrow = BenchRows();
    tzl_datum_t row[NCOL];
    memset(row, 0, sizeof row);
    int64_t value_bytes = 0;
    for (auto _ : state) {
        for (int64_t r = 0; r < nrow; r++) {
            value_bytes += gen.Fill(row, r);
            benchmark::DoNotOptimize(row);
        }
    }
    state.SetItemsProcessed(state.iterations() * nrow);
    state.SetBytesProcessed(value_bytes);
}

// Chunk images of row groups of GROUP rows, made by the same generator
// (values, then a zero null bitmap).
const int GROUP = 1 << 20;

std::vector<std::string> ChunkImages(bool compressible) {
    RowGen gen{GetPools(compressible), compressible};
    std::vector<std::string> img(NCOL);
    const int widths[NCOL] = {8, 4, 8, 0, 4, 8};
    tzl_datum_t row[NCOL];
    memset(row, 0, sizeof row);
    for (int r = 0; r < GROUP; r++) {
        gen.Fill(row, r);
        for (int c = 0; c < NCOL; c++) {
            if (widths[c]) img[c].append(row[c].raw, widths[c]);
            else img[c].append(row[c].t, strlen(row[c].t) + 1);
        }
    }
    for (auto& s : img) s.append(GROUP / 8, '\0');
    return img;
}

void BM_Lz4Only(benchmark::State& state) {
    bool compressible = state.range(0);
    std::vector<std::string> img = ChunkImages(compressible);
    int64_t nrow = BenchRows();
    std::string dst;
    int64_t in = 0;
    for (auto _ : state) {
        for (int64_t done = 0; done < nrow; done += GROUP) {
            for (auto& s : img) {
                // a part group at the end compresses its share of the image
                int64_t n = done + GROUP <= nrow ? (int64_t)s.size() : (int64_t)s.size() * (nrow - done) / GROUP;
                dst.resize((size_t)LZ4_compressBound((int)n));
                benchmark::DoNotOptimize(LZ4_compress_default(s.data(), &dst[0], (int)n, (int)dst.size()));
                in += n;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * nrow);
    state.SetBytesProcessed(in);
}

void BM_RawWrite(benchmark::State& state) {
    bool compressible = state.range(0);
    int64_t nb = g_file_bytes[compressible];
    if (nb <= 0) {
        state.SkipWithError("run BM_Append first");
        return;
    }
    std::string path = TmpPath("raw");
    std::string block(1 << 20, 'w');
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "wb");
        for (int64_t left = nb; left > 0; left -= (int64_t)block.size())
            fwrite(block.data(), 1, (size_t)std::min<int64_t>(left, (int64_t)block.size()), f);
        fclose(f);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * nb);
}

BENCHMARK(BM_Append)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RowsOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Lz4Only)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
