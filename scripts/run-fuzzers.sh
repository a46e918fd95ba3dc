#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time on its generated seed corpus.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
corpus_root="$build/corpus"

for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="$corpus_root/$name"
    mkdir -p "$corpus"
    # Each target writes its own seeds when asked to.
    TROV_FUZZ_CORPUS_DIR="$corpus" "$fuzzer" -runs=0 "$corpus" > /dev/null 2>&1 || true
    echo "-- $name"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus"
done
