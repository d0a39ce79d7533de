// Cost of one decimal comparison: tzl_dec64_cmp / tzl_dec128_cmp, which read
// the stored bits, next to decNumber's compare (tzl_decdouble_compare and the
// sign of its result) on the same pairs.
//
//   BM_Dec64Cmp/<kind>, BM_Dec128Cmp/<kind>      the library's comparison
//   BM_Dec64CmpDecNumber/<kind>, BM_Dec128CmpDecNumber/<kind>
//                                                 through decNumber
// kind 0: prices of one scale (same exponent); 1: mixed exponents.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <random>
#include <vector>

#include "decadapter.h"
#include "tzl.h"

namespace {

const int N = 4096;

// Builds N decimals from the fixed seed 7, so every run compares the same pairs; with mixed set, a
// mantissa in [-50000000, 49999999] gets an exponent from -4 to 4, otherwise a value like x %
// 1000000 = 123456 and (x >> 40) % 100 = 7 gives "123456.07", always two places.
template <typename D>
std::vector<D> Values(bool mixed) {
    std::mt19937_64 rng(7);
    std::vector<D> v(N);
    char buf[64];
    for (auto& d : v) {
        uint64_t x = rng();
        if (mixed)
            snprintf(buf, sizeof buf, "%lldE%d", (long long)(x % 100000000) - 50000000, (int)(x >> 40) % 9 - 4);
        else
            snprintf(buf, sizeof buf, "%lld.%02d", (long long)(x % 1000000), (int)(x >> 40) % 100);
        // The size picks the parser: 8 bytes is the decDouble form, anything else is taken as
        // decQuad.
        if constexpr (sizeof(D) == 8)
            tzl_dec64_from_string(&d, buf);
        else
            tzl_dec128_from_string(&d, buf);
    }
    return v;
}

// Folds the decimal result of decNumber's compare into -1, 0 or 1, so both paths yield an int like
// the library's comparison.
int Reference(const decDouble* a, const decDouble* b) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL64);
    decDouble r;
    tzl_decdouble_compare(&r, a, b, &ctx);
    return tzl_decdouble_is_positive(&r) ? 1 : tzl_decdouble_is_negative(&r) ? -1 : 0;
}

int Reference(const decQuad* a, const decQuad* b) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL128);
    decQuad r;
    tzl_decquad_compare(&r, a, b, &ctx);
    return tzl_decquad_is_positive(&r) ? 1 : tzl_decquad_is_negative(&r) ? -1 : 0;
}

// Cmp is a template argument, so the library's comparison and the decNumber path run through the
// same loop.
template <typename D, int (*Cmp)(const D*, const D*)>
void BM_Cmp(benchmark::State& state) {
    std::vector<D> v = Values<D>(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        // Each value is compared with its successor, and indices wrap by masking, which needs N to
        // be a power of two; at i = 4095 the partner is v[0].
        benchmark::DoNotOptimize(Cmp(&v[i], &v[(i + 1) & (N - 1)]));
        i = (i + 1) & (N - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Dec64Cmp(benchmark::State& s) { BM_Cmp<decDouble, tzl_dec64_cmp>(s); }
void BM_Dec64CmpDecNumber(benchmark::State& s) { BM_Cmp<decDouble, Reference>(s); }
void BM_Dec128Cmp(benchmark::State& s) { BM_Cmp<decQuad, tzl_dec128_cmp>(s); }
void BM_Dec128CmpDecNumber(benchmark::State& s) { BM_Cmp<decQuad, Reference>(s); }

BENCHMARK(BM_Dec64Cmp)->Arg(0)->Arg(1);
BENCHMARK(BM_Dec64CmpDecNumber)->Arg(0)->Arg(1);
BENCHMARK(BM_Dec128Cmp)->Arg(0)->Arg(1);
BENCHMARK(BM_Dec128CmpDecNumber)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
