# Sourced by the scripts that take packages from Debian 13 (trixie) whatever the release of this
# machine: a private apt configuration under the cache, so nothing changes system-wide. The
# archive is whatever this machine's apt already uses for its own release.

# Prints the URI of the archive that the machine's apt sources use for its own release.
debian_archive() {
  local archive="" f release
  release=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-bookworm}")
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    archive=$(awk -v release="$release" '
      /^URIs:/ { uri=$2 } /^Suites:/ { for (i=2;i<=NF;i++) if ($i==release) hit=1 }
      /^$/ { if (hit && uri!="" && !done) { print uri; done=1 } uri=""; hit=0 }
      END { if (hit && uri!="" && !done) print uri }' "$f")
    [ -n "$archive" ] && break
  done
  if [ -z "$archive" ] && [ -f /etc/apt/sources.list ]; then
    archive=$(awk -v release="$release" '$1=="deb" { for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) { uri=$i; if ($(i+1)==release) { print uri; exit } } }' /etc/apt/sources.list)
  fi
  [ -n "$archive" ] || { echo "cannot find the Debian archive in the apt sources" >&2; return 1; }
  printf '%s\n' "$archive"
}

# trixie_apt_prepare DIR KIND: writes a private configuration in DIR for trixie's main component,
# KIND "deb" (binary packages) or "deb-src" (source packages), updates its index, and leaves the
# options for apt-get in the array trixie_apt. The index is signature-checked against Debian's keyring.
trixie_apt_prepare() {
  local dir=$1 kind=$2 archive
  archive=$(debian_archive)
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/etc/preferences.d"
  echo "$kind [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$dir/sources.list"
  : > "$dir/status"
  trixie_apt=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::Etc::Preferences=$dir/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$dir/etc/preferences.d"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::State::Status=$dir/status"
    -o "Dir::Cache=$dir/cache"
    -o "APT::Architecture=amd64"
  )
  apt-get "${trixie_apt[@]}" update -qq
}
