#!/usr/bin/env bash
# Installs the dependencies, builds the project in Release, runs the engine's checks,
# installs both plug-ins where Linux hosts look for them (~/.vst3 and ~/.vst) with a demo
# instrument beside each, and plays a short MIDI phrase through the installed VST3 in the
# project's test host into a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TROV_JOBS:-8}
build="$root/build-release"

scripts/install-deps.sh
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -L 'core|engine|effects|platform'

artefacts="$build/plugin/TrovWin_artefacts/Release"
vst3_dir="$HOME/.vst3"
vst2_dir="$HOME/.vst"
mkdir -p "$vst3_dir" "$vst2_dir"
rm -rf "$vst3_dir/TrovWin.vst3"
cp -R "$artefacts/VST3/TrovWin.vst3" "$vst3_dir/"
cp "$artefacts/VST/TrovWin.so" "$vst2_dir/TrovWin.so"
echo "Installed $vst3_dir/TrovWin.vst3 and $vst2_dir/TrovWin.so."

# Each build looks for its instruments beside itself, in a folder named after its file: the
# demo instrument, made from generated samples by the instrument-file writer, goes into both.
# A "Demo Tones.pnq" there that is not one this project wrote (the user's edit) is kept as it
# is.
testhost="$build/tools/testhost/trov_testhost_artefacts/Release/trov_testhost"
for folder in "$vst3_dir/TrovWin.instruments" "$vst2_dir/TrovWin.instruments"; do
    mkdir -p "$folder"
    "$testhost" make-demo --folder="$folder"
done

wav="$build/TrovWin-phrase.wav"
xvfb-run -a "$testhost" render --plugin="$vst3_dir/TrovWin.vst3" --out="$wav"
