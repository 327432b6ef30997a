#!/usr/bin/env bash
# Builds the plug-in and the render command in Release and installs them for this user
# (scripts/install-user): ~/.vst3/sorvandilumetrix.vst3, ~/.lv2/sorvandilumetrix.lv2 and
# ~/.local/bin/sorvandilumetrix-render with its manual page and bash completion.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"

./scripts/bootstrap

build_dir="${SORV_BUILD_DIR:-build/release}"
echo "build: configuring $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "build: compiling the plug-in (VST3 and LV2)"
cmake --build "$build_dir" --target sorvandilumetrix_VST3 sorvandilumetrix_LV2

echo "build: compiling the render command"
cmake --build "$build_dir" --target sorvandilumetrix-render sorvandilumetrix-demo-signal

./scripts/install-user "$build_dir"

./scripts/demo "$build_dir"
