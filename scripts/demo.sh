#!/bin/sh
# Installs what is missing, builds optimised and runs the main road on a
# small embedded sample.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "built: $(ls build/release/bin 2>/dev/null | tr '\n' ' ')"
