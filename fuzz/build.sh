#!/bin/sh
# Builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang, apart from the
# main CMake build (which uses g++). Usage, from the repository root:
#   fuzz/build.sh [OUT_DIR]      builds OUT_DIR/<target> (default build-fuzz)
#   fuzz/run.sh SECONDS          builds, then runs every target that long
# or one target by hand:
#   build-fuzz/yaml_reader_fuzz -max_total_time=300 -max_len=4096 \
#       -dict=fuzz/yaml.dict build-fuzz/corpus/yaml_reader_fuzz fuzz/corpus/yaml
# New inputs land in the first corpus folder; copy the interesting few into
# fuzz/corpus/<name>/, which the test suite replays.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-build-fuzz}
CXX=${CXX:-clang++} cmake -S "$root/fuzz" -B "$out" -DCMAKE_BUILD_TYPE=None >/dev/null
nice -n 10 cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-2}"
echo "built the fuzz targets in $out"
