#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through ctest, does the
# same for the optimised build users install, then gives each fuzz target a
# short bounded run.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -DTZL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

# The optimiser finds warnings (and NDEBUG hides asserts) that the Debug
# build does not.  Warnings are errors only here, never for users, whose
# other compilers may warn where this one does not.
cmake -S . -B build/release-ci -DCMAKE_BUILD_TYPE=Release -DTZL_WERROR=ON
cmake --build build/release-ci -j "$jobs"
ctest --test-dir build/release-ci --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DTZL_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$jobs"
# Any sanitizer report ends the run with a failure; the report is shown
# from its first line, whatever the fuzzer printed after it.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
fuzz_time=15
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
for t in build/fuzz/bin/fuzz_*; do
    [ -x "$t" ] || continue
    name=$(basename "$t")
    corpus=$(mktemp -d)
    cp fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
    echo "== $name ($fuzz_time s)"
    log=$(mktemp)
    if ! "$t" -max_total_time=$fuzz_time -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1; then
        first=$(grep -n -m 1 -E 'runtime error:|==[0-9]+==ERROR|^SUMMARY:|deadly signal|ERROR: libFuzzer' "$log" | cut -d: -f1)
        if [ -n "$first" ]; then
            sed -n "$((first > 5 ? first - 5 : 1)),$((first + 60))p" "$log"
        else
            tail -n 60 "$log"
        fi
        grep -E 'Test unit written to' "$log" || true
        echo "$name failed; log kept in $log"
        rm -rf "$corpus"
        exit 1
    fi
    tail -n 2 "$log"
    rm -rf "$corpus" "$log"
done
echo "all tests passed"
