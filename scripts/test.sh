#!/usr/bin/env bash
# Builds ustel with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DUSTEL_SANITIZE=ON -DUSTEL_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
# Temporary files go to a fresh folder only its owner can enter, as root's
# home is: a test that hands a folder to another user must make it where
# that user can reach (TempDir with Reach::unprivileged_user), never count
# on where TMPDIR or the checkout happen to lie.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
