#!/bin/sh
# Builds the YAML reader's libFuzzer target with clang, apart from the CMake
# build (which uses g++). Usage, from the repository root:
#   fuzz/build.sh [OUT_DIR]            builds OUT_DIR/yaml_reader_fuzz (default build-fuzz)
#   build-fuzz/yaml_reader_fuzz -max_total_time=300 -max_len=4096 \
#       -dict=fuzz/yaml.dict build-fuzz/corpus fuzz/corpus/yaml
# New inputs land in the first corpus folder; copy the interesting few into
# fuzz/corpus/yaml/, which the test suite replays.
set -eu
out=${1:-build-fuzz}
mkdir -p "$out/corpus"
root=$(cd "$(dirname "$0")/.." && pwd)
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/yaml_reader_fuzz.cpp" \
  "$root/src/site/yaml_reader.cpp" "$root/src/site/yaml_scalar.cpp" "$root/src/site/yaml_text.cpp" \
  "$root/src/site/values.cpp" \
  $(pkg-config --cflags --libs yaml-0.1 gmpxx) \
  -o "$out/yaml_reader_fuzz"
echo "built $out/yaml_reader_fuzz"
