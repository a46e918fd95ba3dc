#!/usr/bin/env bash
# Installs the dependencies and builds the project in Release. Once the plug-in targets
# exist it also installs them and plays the demo instrument; until then it builds what
# exists and runs the engine's self-checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TROV_JOBS:-8}

scripts/install-deps.sh
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build-release" -j"$jobs"

echo "Built the engine and effect libraries in $root/build-release."
echo "The plug-ins are not built yet: running the engine's checks instead."
ctest --test-dir "$root/build-release" --output-on-failure -j"$jobs" -L 'engine|effects|platform'
