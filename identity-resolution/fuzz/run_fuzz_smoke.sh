#!/usr/bin/env bash
# Builds the identifier fuzz target with clang and runs a bounded number of
# inputs: a crash, a sanitizer report or a failed self-check fails the test.
# Usage: run_fuzz_smoke.sh <repository root> <work directory> [runs]
set -euo pipefail
root="$1"
work="$2"
runs="${3:-20000}"
mkdir -p "$work"
bin="$work/identifier_normalize_fuzz"
clang++ -std=c++2b -O1 -g0 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/identity-resolution/fuzz/identifier_normalize_fuzz.cpp" \
  "$root"/identity-resolution/src/normalize/*.cpp "$root"/identity-resolution/src/names/*.cpp \
  -lphonenumber -lprotobuf -licui18n -licuuc -o "$bin"
cd "$work"
"$bin" -runs="$runs" -max_len=600 -seed=1 2>&1 | tail -n 5
