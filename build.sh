#!/usr/bin/env bash
# Builds the plug-in in Release and installs it as ~/.vst3/sorvandilumetrix.vst3.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"

./scripts/bootstrap

build_dir="${SORV_BUILD_DIR:-build/release}"
echo "build: configuring $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "build: compiling the plug-in"
cmake --build "$build_dir" --target sorvandilumetrix_VST3

bundle="$build_dir/sorvandilumetrix_artefacts/Release/VST3/sorvandilumetrix.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/sorvandilumetrix.vst3.tmp"
cp -R "$bundle" "$dest/sorvandilumetrix.vst3.tmp"
rm -rf "$dest/sorvandilumetrix.vst3"
mv "$dest/sorvandilumetrix.vst3.tmp" "$dest/sorvandilumetrix.vst3"
echo "build: installed $dest/sorvandilumetrix.vst3"

echo "build: compiling the render command"
cmake --build "$build_dir" --target sorvandilumetrix-render sorvandilumetrix-demo-signal
bin_dir="$HOME/.local/bin"
mkdir -p "$bin_dir"
cp "$build_dir/tools/render/sorvandilumetrix-render" "$bin_dir/sorvandilumetrix-render.tmp"
mv -f "$bin_dir/sorvandilumetrix-render.tmp" "$bin_dir/sorvandilumetrix-render"
echo "build: installed $bin_dir/sorvandilumetrix-render"
case ":$PATH:" in
  *":$bin_dir:"*) ;;
  *) echo "build: $bin_dir is not on your PATH; add it, e.g. export PATH=\"\$HOME/.local/bin:\$PATH\" in ~/.profile" ;;
esac

./scripts/demo "$build_dir"
