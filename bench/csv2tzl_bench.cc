// Converter benchmarks: the record parser alone with each set search, and
// a bare newline scan (memchr) of the same text as the floor.
//
// The text is a mixed-type CSV of about 58 bytes a row (int64, int32,
// double, short text, date as integer, 2-place decimal), generated in
// memory; TZL_BENCH_MB sets its size (default 256).  A second text holds
// only bool columns, the load where the per-field reader weighs most.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Csv2Tzl.h"
#include "CsvParser.h"
#include "TextConv.h"

namespace {

// Rows from make_row appended up to TZL_BENCH_MB megabytes.
template <class MakeRow>
std::string generate(MakeRow make_row) {
    size_t mb = 256;
    if (const char* e = getenv("TZL_BENCH_MB")) mb = size_t(atol(e));
    std::string s;
    s.reserve(mb << 20);
    std::mt19937_64 rng(42);
    char line[256];
    while (s.size() < (mb << 20)) {
        int n = make_row(rng(), line, sizeof line);
        s.append(line, size_t(n));
    }
    return s;
}

const std::string& mixed_csv() {
    static std::string text = generate([](uint64_t r, char* line, size_t size) {
        static const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
        return snprintf(line, size, "%lld,%d,%.6f,%s,%d,%lld.%02d\n", (long long)(r % 100000000000ull),
                        int(r % 2000000), double(r % 1000000) / 997.0, words[r % 8], 17000 + int(r % 3000),
                        (long long)(r % 1000000), int(r % 100));
    });
    return text;
}

const char* const kMixedCols = "a int64, b int32, c double, d cstr, e date, f dec64";

// Eight bool columns, each in one of the spellings exporters write (t/f as
// PostgreSQL prints them, true/false, 1/0, TRUE/FALSE), about 4.5 bytes a
// field; each value is a coin toss, so no branch learns the data.
const std::string& bool_csv() {
    static std::string text = generate([](uint64_t r, char* line, size_t size) {
        static const char* spell[4][2] = {{"f", "t"}, {"false", "true"}, {"0", "1"}, {"FALSE", "TRUE"}};
        size_t n = 0;
        for (int c = 0; c < 8; c++) {
            const char* w = spell[c % 4][(r >> c) & 1];
            size_t k = strlen(w);
            if (n + k + 1 >= size) break;
            memcpy(line + n, w, k);
            n += k;
            line[n++] = c < 7 ? ',' : '\n';
        }
        return int(n);
    });
    return text;
}

const char* const kBoolCols = "a bool, b bool, c bool, d bool, e bool, f bool, g bool, h bool";

class MemReader : public qorm::Reader {
public:
    explicit MemReader(const std::string& s) : m_s(s) {}
    int64_t read(char* buf, int64_t bufsz) override {
        int64_t n = std::min<int64_t>(bufsz, int64_t(m_s.size() - m_pos));
        memcpy(buf, m_s.data() + m_pos, size_t(n));
        m_pos += size_t(n);
        return n;
    }

private:
    const std::string& m_s;
    size_t m_pos = 0;
};

void BM_NewlineScanFloor(benchmark::State& state) {
    const std::string& s = mixed_csv();
    for (auto _ : state) {
        size_t lines = 0;
        const char* p = s.data();
        const char* e = p + s.size();
        while ((p = static_cast<const char*>(memchr(p, '\n', size_t(e - p)))) != nullptr) {
            lines++;
            p++;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_NewlineScanFloor)->Unit(benchmark::kMillisecond);

// Parser alone: records split into fields, nothing converted.
void BM_ParseCsv(benchmark::State& state) {
    const qorm::SearchKind kind = qorm::SearchKind(state.range(0));
    if (!qorm::search_available(kind)) {
        state.SkipWithError("search not available on this machine");
        return;
    }
    state.SetLabel(qorm::search_name(kind));
    const std::string& s = mixed_csv();
    int64_t rows = 0;
    for (auto _ : state) {
        MemReader rd(s);
        auto p = std::make_unique<qorm::CsvParser>(qorm::CsvParser::CSV, 6);
        p->set_quote('"');
        p->set_search(kind);
        p->start(&rd);
        char* v[6];
        while (p->next(v) == 1) rows++;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseCsv)->Arg(int(qorm::SearchKind::SSE42))->Arg(int(qorm::SearchKind::SSE2))
    ->Arg(int(qorm::SearchKind::SWAR))->Unit(benchmark::kMillisecond);

// Parser and conversion of every field to its value, nothing written.
void BM_ParseConvertCsv(benchmark::State& state) {
    const std::string& s = mixed_csv();
    int64_t rows = 0;
    for (auto _ : state) {
        MemReader rd(s);
        auto p = std::make_unique<qorm::CsvParser>(qorm::CsvParser::CSV, 6);
        p->set_quote('"');
        p->start(&rd);
        char* v[6];
        int64_t i64;
        double d;
        decDouble dec;
        while (p->next(v) == 1) {
            qorm::TextConv::to_int(v[0], INT64_MIN, INT64_MAX, &i64);
            qorm::TextConv::to_int(v[1], INT32_MIN, INT32_MAX, &i64);
            qorm::TextConv::to_double(v[2], &d);
            qorm::TextConv::to_int(v[4], INT32_MIN, INT32_MAX, &i64);
            qorm::TextConv::to_dec64(v[5], &dec);
            benchmark::DoNotOptimize(i64);
            benchmark::DoNotOptimize(d);
            benchmark::DoNotOptimize(dec);
            rows++;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseConvertCsv)->Unit(benchmark::kMillisecond);

// The whole load: a CSV file into a tazel file, as csv2tzl runs it.
void load_csv_file(benchmark::State& state, const std::string& s, const char* cols) {
    std::string dir = "/tmp/csv2tzl_bench." + std::to_string(getpid());
    std::string in = dir + ".csv", out = dir + ".tzl";
    FILE* f = fopen(in.c_str(), "w");
    if (f == nullptr || fwrite(s.data(), 1, s.size(), f) != s.size() || fclose(f) != 0) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        qorm::Csv2Tzl cv(qorm::CsvParser::CSV, cols);
        cv.parser().set_quote('"');
        int64_t n = 0;
        if (!cv.csv2tzl(in.c_str(), out.c_str(), &n).ok()) {
            state.SkipWithError("the load failed");
            break;
        }
        rows += n;
    }
    unlink(in.c_str());
    unlink(out.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

void BM_LoadCsvFile(benchmark::State& state) { load_csv_file(state, mixed_csv(), kMixedCols); }
BENCHMARK(BM_LoadCsvFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadBoolCsvFile(benchmark::State& state) { load_csv_file(state, bool_csv(), kBoolCols); }
BENCHMARK(BM_LoadBoolCsvFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
