#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test through ctest, then gives each
# fuzz target a short bounded run.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -DTZL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DTZL_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$jobs"
for t in build/fuzz/bin/fuzz_*; do
    [ -x "$t" ] || continue
    name=$(basename "$t")
    corpus=$(mktemp -d)
    cp fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
    echo "== $name (20 s)"
    log=$(mktemp)
    if ! "$t" -max_total_time=20 "$corpus" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$name failed"
        exit 1
    fi
    tail -n 2 "$log"
    rm -rf "$corpus" "$log"
done
echo "all tests passed"
