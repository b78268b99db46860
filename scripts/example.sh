#!/usr/bin/env bash
# Builds ustel and runs `ustel build` on the example site.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DUSTEL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
./build/ustel build --path examples/site
