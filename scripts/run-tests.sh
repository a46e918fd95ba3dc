#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a plain build with all tests
# (the test host drives both plug-ins under Xvfb), the core, engine, effects, platform,
# processor and editor tests under AddressSanitizer + UndefinedBehaviorSanitizer, and there
# too both plug-ins hosted by the test host for the checks of their windows, the core,
# engine, effects, processor and editor tests under ThreadSanitizer, and the fuzz targets for
# a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TROV_JOBS:-8}
fuzz_seconds=${TROV_FUZZ_SECONDS:-60}

scripts/install-deps.sh

configure_and_build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$root/$dir" -j"$jobs"
}

# The sanitized trees build only the test programs they run, not the plug-ins.
configure_and_build_tests() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROV_BUILD_BENCH=OFF "$@"
    local targets=()
    for target in trov_platform_tests trov_core_tests trov_engine_tests trov_effects_tests \
        trov_processor_tests trov_editor_tests; do
        if cmake --build "$root/$dir" --target help | grep "^\.\.\. $target\b" >/dev/null; then
            targets+=(--target "$target")
        fi
    done
    cmake --build "$root/$dir" -j"$jobs" "${targets[@]}"
}

echo "== plain build and all tests"
configure_and_build build
# The editor's tests draw components: give the whole run one virtual display.
xvfb-run -a ctest --test-dir build --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build_tests build-asan -DTROV_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    xvfb-run -a ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    -L 'core|engine|effects|platform|processor|editor'

# The plug-ins themselves, hosted by the test host, both built with the sanitizers: the
# editor's menus, choosers and messages opened and the editor and instance closed under them,
# where a window outliving its editor would touch freed memory. Leaks are not looked for here:
# the X and font libraries keep what they allocate until the process ends.
echo "== the plug-ins' windows under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --build "$root/build-asan" -j"$jobs" --target TrovWin_VST3 TrovWin_VST trov_testhost
asan_artefacts="$root/build-asan/plugin/TrovWin_artefacts/RelWithDebInfo"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    xvfb-run -a "$root/build-asan/tools/testhost/trov_testhost_artefacts/RelWithDebInfo/trov_testhost" \
    check --vst3="$asan_artefacts/VST3/TrovWin.vst3" --vst2="$asan_artefacts/VST/TrovWin.so" \
    --only=windows

echo "== ThreadSanitizer"
configure_and_build_tests build-tsan -DTROV_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    xvfb-run -a ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L 'core|engine|effects|processor|editor'

if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
    echo "== fuzz targets (${fuzz_seconds} s each)"
    CC=clang CXX=clang++ configure_and_build build-fuzz -DTROV_BUILD_FUZZ=ON \
        -DTROV_SANITIZE=address,undefined -DTROV_BUILD_TESTS=OFF -DTROV_BUILD_BENCH=OFF \
        -DTROV_BUILD_PLUGIN=OFF
    scripts/run-fuzzers.sh "$root/build" "$root/build-fuzz" "$fuzz_seconds"
fi

echo "== all tests passed"
