#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on a seed corpus that the tests write.
# Usage: run-fuzzers.sh TEST_BUILD_DIR FUZZ_BUILD_DIR SECONDS
set -euo pipefail
tests=$1
build=$2
seconds=$3

# fuzz target : test program : gtest filter of the test that writes its seeds
seeds=(
    "fuzz_sample_readers:tests/trov_engine_tests:SampleReaderFuzzSeeds.*"
    "fuzz_instrument_file:tests/trov_engine_tests:InstrumentFileFuzzSeeds.*"
    "fuzz_processor_texts:tests/trov_processor_tests:ProcessorTextsFuzzSeeds.*"
    "fuzz_layout_xml:tests/trov_editor_tests:LayoutXmlFuzzSeeds.*"
)

for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    for entry in "${seeds[@]}"; do
        IFS=: read -r target program filter <<< "$entry"
        if [ "$target" = "$name" ]; then
            TROV_FUZZ_CORPUS_DIR="$corpus" "$tests/$program" --gtest_filter="$filter" > /dev/null
        fi
    done
    echo "-- $name ($(ls "$corpus" | wc -l) seeds, ${seconds} s)"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/$name-" -print_final_stats=1 "$corpus"
done
