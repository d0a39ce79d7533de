// Cost of loading a configuration file whose one value is continued over
// many lines, by line count: the load should grow with the file, not with
// its square.
//
//   BM_ConfLoadContinued/<lines>/0   lines of "ab\" (text)
//   BM_ConfLoadContinued/<lines>/1   lines of "\\\" (runs of backslashes)
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "conf.h"

namespace {

std::string WriteConf(int lines, bool backslashes) {
    char path[] = "/tmp/conf_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) abort();
    std::string text = "key = ";
    for (int i = 0; i < lines; i++) text += backslashes ? "\\\\\\\n" : "ab\\\n";
    text += "end\nnext = 1\n";
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) abort();
    close(fd);
    return path;
}

void BM_ConfLoadContinued(benchmark::State& state) {
    const std::string path = WriteConf((int)state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        conf_t* lst = nullptr;
        if (conf_load(&lst, path.c_str()) != 0) state.SkipWithError("conf_load failed");
        benchmark::DoNotOptimize(lst);
        conf_free(lst);
    }
    unlink(path.c_str());
}
BENCHMARK(BM_ConfLoadContinued)
    ->ArgsProduct({{1000, 10000, 60000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
