// Scan speed: a full scan of a multi-row-group file as stored and
// decompressed, beside the raw page-cache read of the same file and LZ4's own
// decoding of the same chunks; a selective predicate beside the full scan.
//
//   scan_bench [--benchmark_filter=...]     (file made once under /tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tzl.h"
#include "tzl_scan_int.h"

namespace {

const int64_t kRows = 8 * 1048576;  // eight full row groups

// id int64 (the row number, so row groups have disjoint ranges),
// val double, txt cstr:z (compressible), n int32 (incompressible noise).
const std::string& bench_file() {
    static std::string path;
    if (!path.empty()) return path;
    path = "/tmp/tzl_scan_bench_" + std::to_string(getpid()) + ".tzl";
    tzl_t* w = nullptr;
    if (tzl_create(&w, path.c_str()) != TZL_OK) abort();
    tzl_create_column(w, "id", TZL_TYP_INT64, false, false);
    tzl_create_column(w, "val", TZL_TYP_DOUBLE, false, false);
    tzl_create_column(w, "txt", TZL_TYP_CSTR, true, false);
    tzl_create_column(w, "n", TZL_TYP_INT32, false, false);
    char text[32];
    uint32_t x = 12345;
    for (int64_t r = 0; r < kRows; r++) {
        tzl_datum_t d[4];
        memset(d, 0, sizeof d);
        bool isnull[4] = {false, r % 17 == 0, false, false};
        d[0].I = r;
        d[1].F = (double)(r % 1000) * 0.5;
        snprintf(text, sizeof text, "item-%06d", (int)(r % 5000));
        d[2].t = text;
        x = x * 1664525u + 1013904223u;
        d[3].i = (int32_t)x;
        if (tzl_append(w, 4, d, isnull) != TZL_OK) abort();
    }
    if (tzl_close(w) != TZL_OK) abort();
    atexit([] { unlink(path.c_str()); });
    return path;
}

tzl_scan_t* open_all(const char* pred_col = nullptr, int64_t pred = 0) {
    tzl_scan_t* sc = nullptr;
    if (tzl_scan_open(&sc, bench_file().c_str()) != TZL_OK) abort();
    for (const char* c : {"id", "val", "txt", "n"}) tzl_scan_add_required(sc, c);
    if (pred_col) {
        tzl_datum_t v{};
        v.I = pred;
        tzl_scan_add_lens(sc, pred_col, TZL_OP_EQ, 1, &v);
    }
    return sc;
}

int64_t scan_bytes(tzl_scan_t* sc, bool unz) {
    int64_t total = 0;
    int n;
    tzl_page_t** pg;
    while (tzl_scan_next(sc, &n, &pg, unz) == TZL_OK) {
        for (int k = 0; k < n; k++) total += pg[k]->zbyte;
        benchmark::DoNotOptimize(pg);
    }
    return total;
}

// Page-cache read of the whole file in 4 MiB positioned reads.
void BM_RawRead(benchmark::State& st) {
    int fd = open(bench_file().c_str(), O_RDONLY);
    std::vector<char> buf(4 << 20);
    int64_t total = 0;
    for (auto _ : st) {
        int64_t off = 0;
        ssize_t r;
        while ((r = pread(fd, buf.data(), buf.size(), off)) > 0) off += r;
        total += off;
    }
    close(fd);
    st.SetBytesProcessed(total);
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

void BM_ScanStored(benchmark::State& st) {
    int64_t total = 0;
    for (auto _ : st) {
        tzl_scan_t* sc = open_all();
        total += scan_bytes(sc, false);
        tzl_scan_close(sc);
    }
    st.SetBytesProcessed(total);
}
BENCHMARK(BM_ScanStored)->Unit(benchmark::kMillisecond);

void BM_ScanDecompressed(benchmark::State& st) {
    int64_t total = 0;
    for (auto _ : st) {
        tzl_scan_t* sc = open_all();
        total += scan_bytes(sc, true);
        tzl_scan_close(sc);
    }
    st.SetBytesProcessed(total);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    st.counters["maxrss_MiB"] = (double)ru.ru_maxrss / 1024;
}
BENCHMARK(BM_ScanDecompressed)->Unit(benchmark::kMillisecond);

// LZ4's own decoding of the file's compressed chunks, held in memory.
void BM_Lz4DecodeSameChunks(benchmark::State& st) {
    tzl_scan_t* sc = open_all();
    std::vector<std::string> blocks;
    std::vector<int32_t> sizes;
    int64_t raw = 0;
    for (int64_t g = 0; g < sc->schema.nrowgroup; g++) {
        int n;
        tzl_page_t** pg;
        if (tzl_scan_rowgroup(sc, g, &n, &pg, false) != TZL_OK) abort();
        for (int k = 0; k < n; k++) {
            if (pg[k]->zbyte < pg[k]->nbyte) {
                blocks.emplace_back(pg[k]->buf, (size_t)pg[k]->zbyte);
                sizes.push_back(pg[k]->nbyte);
            } else {
                raw += pg[k]->zbyte;
            }
        }
    }
    tzl_scan_close(sc);
    std::vector<char> out(64 << 20);
    int64_t total = 0;
    for (auto _ : st) {
        for (size_t i = 0; i < blocks.size(); i++) {
            int r = LZ4_decompress_safe(blocks[i].data(), out.data(), (int)blocks[i].size(), sizes[i]);
            if (r != sizes[i]) abort();
            total += r;
        }
    }
    st.SetBytesProcessed(total);
    st.counters["compressed_chunks"] = (double)blocks.size();
    st.counters["raw_MiB_not_decoded"] = (double)raw / (1 << 20);
}
BENCHMARK(BM_Lz4DecodeSameChunks)->Unit(benchmark::kMillisecond);

// A predicate that only the sixth row group can satisfy.
void BM_ScanSelective(benchmark::State& st) {
    int64_t total = 0;
    for (auto _ : st) {
        tzl_scan_t* sc = open_all("id", 5 * 1048576 + 10);
        total += scan_bytes(sc, true);
        tzl_scan_close(sc);
    }
    st.SetBytesProcessed(total);
}
BENCHMARK(BM_ScanSelective)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
