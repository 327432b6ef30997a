# Sourced by the scripts that build with clang (the sanitizer steps) and by bootstrap: the LLVM
# version of this release's own clang, the one its `clang` package stands for (14 on Debian 12,
# 19 on Debian 13), so that each release builds with the toolchain it carries.
llvm_version() {
  local version
  version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  [ -n "$version" ] || { echo "cannot tell which clang this release carries (apt-cache depends clang)" >&2; return 1; }
  printf '%s\n' "$version"
}

# The release's code name (bookworm, trixie, ...).
release_codename() {
  (. /etc/os-release && printf '%s\n' "${VERSION_CODENAME:-unknown}")
}
