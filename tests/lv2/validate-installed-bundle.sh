#!/usr/bin/env bash
# Installs the build into a scratch prefix as `cmake --install` does for users, then checks that the
# LV2 bundle lands in <prefix>/lib/lv2 beside the VST3 in <prefix>/lib/vst3 and that lv2_validate
# finds no error in any of its Turtle files.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
bundle="$prefix/lib/lv2/sorvandilumetrix.lv2"
[ -d "$prefix/lib/vst3/sorvandilumetrix.vst3" ] || { echo "no VST3 bundle in $prefix/lib/vst3"; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "no LV2 bundle in $prefix/lib/lv2"; exit 1; }

shopt -s nullglob
ttl=("$bundle"/*.ttl)
[ ${#ttl[@]} -eq 3 ] || { echo "expected manifest.ttl, dsp.ttl and ui.ttl, found: ${ttl[*]}"; exit 1; }

# lv2_validate exits 0 whatever it finds: its verdict is the last line.
report=$(lv2_validate "${ttl[@]}" 2>&1)
verdict=$(printf '%s\n' "$report" | tail -n 1)
echo "lv2_validate: $verdict"
case "$verdict" in
  "Found 0 errors among"*) ;;
  *) printf '%s\n' "$report"; exit 1 ;;
esac
if printf '%s\n' "$report" | grep -q '^warning'; then
  printf '%s\n' "$report"; exit 1
fi
