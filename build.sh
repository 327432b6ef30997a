#!/usr/bin/env bash
# Builds the plug-in in Release and installs it as ~/.vst3/sorvandilumetrix.vst3 and
# ~/.lv2/sorvandilumetrix.lv2.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"

./scripts/bootstrap

build_dir="${SORV_BUILD_DIR:-build/release}"
echo "build: configuring $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "build: compiling the plug-in (VST3 and LV2)"
cmake --build "$build_dir" --target sorvandilumetrix_VST3 sorvandilumetrix_LV2

# Copies a bundle next to the hosts' folder (not inside it: hosts would load a half copy) and swaps
# it in with two renames, so that a failed build or copy never leaves a half bundle behind.
staging="$HOME/.sorvandilumetrix-install"
trap 'rm -rf "$staging"' EXIT
install_bundle() {
  local bundle=$1 dest=$2 name
  name=$(basename "$bundle")
  rm -rf "$staging" && mkdir -p "$staging" "$dest"
  cp -R "$bundle" "$staging/$name"
  if [ -e "$dest/$name" ]; then mv "$dest/$name" "$staging/$name.old"; fi
  mv "$staging/$name" "$dest/$name"
  rm -rf "$staging"
  echo "build: installed $dest/$name"
}
artefacts="$build_dir/sorvandilumetrix_artefacts/Release"
install_bundle "$artefacts/VST3/sorvandilumetrix.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/sorvandilumetrix.lv2" "$HOME/.lv2"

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
