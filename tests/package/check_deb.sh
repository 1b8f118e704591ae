#!/usr/bin/env bash
# Makes the Debian packages with cpack from a build tree and checks what each holds, what it
# depends on, and what lintian says of it:  check_deb.sh <build-dir> <output-dir>
set -euo pipefail
build=$1
out=$2
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out.log" 2>&1) || { cat "$out.log"; exit 1; }
status=0
fail() { echo "$*"; status=1; }

# The package's files, directories left out, sorted.
files_of() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sort; }

# check_package <name> <Depends entries it must have...> -- <files...>
check_package() {
  local name=$1; shift
  local deb=("$out/${name}_"*.deb)
  [ -f "${deb[0]}" ] || { fail "no package $name in $out"; return; }
  [ "$(dpkg-deb -f "${deb[0]}" Package)" = "$name" ] || fail "$name: package name"
  local needed=()
  while [ "$1" != -- ]; do needed+=("$1"); shift; done
  shift
  local expected
  expected=$(printf '%s\n' "$@" | sort)
  local files
  files=$(files_of "${deb[0]}")
  if [ "$files" != "$expected" ]; then
    echo "$name: file list differs:"
    diff <(echo "$expected") <(echo "$files") || true
    status=1
  fi
  # Depends: computed from the binaries, so it names the libraries they load, plus the CA store
  # (and for the window a font for Chinese).
  local depends
  depends=$(dpkg-deb -f "${deb[0]}" Depends)
  echo "$name Depends: $depends"
  IFS=',' read -ra entries <<<"$depends"
  for lib in "${needed[@]}"; do
    local found=0
    for entry in "${entries[@]}"; do
      entry=${entry# }
      # "libduktape" stands for the versioned name, e.g. "libduktape207 (>= 2.0.3)".
      [[ $entry == "$lib"* ]] && found=1
    done
    [ $found -eq 1 ] || fail "$name: Depends lacks $lib"
  done
  if [ "$name" = safeurl-check ] && [[ $depends == *libqt* ]]; then
    fail "$name: Depends names Qt"
  fi
}

check_package safeurl-check libc6 libstdc++6 libcurl4 libidn2-0 libduktape ca-certificates -- \
  ./usr/bin/safeurl-check \
  ./usr/share/man/man1/safeurl-check.1.gz \
  ./usr/share/bash-completion/completions/safeurl-check \
  ./usr/share/doc/safeurl-check/copyright \
  ./usr/share/doc/safeurl-check/changelog.gz
check_package safeurl libc6 libstdc++6 libcurl4 libidn2-0 libqt6widgets6 libqt6core6 libduktape \
  ca-certificates "fonts-wqy-microhei | fonts-noto-cjk" -- \
  ./usr/bin/safeurl \
  ./usr/share/applications/safeurl.desktop \
  ./usr/share/icons/hicolor/scalable/apps/safeurl.svg \
  ./usr/share/icons/hicolor/16x16/apps/safeurl.png \
  ./usr/share/icons/hicolor/32x32/apps/safeurl.png \
  ./usr/share/icons/hicolor/48x48/apps/safeurl.png \
  ./usr/share/icons/hicolor/128x128/apps/safeurl.png \
  ./usr/share/man/man1/safeurl.1.gz \
  ./usr/share/doc/safeurl/copyright \
  ./usr/share/doc/safeurl/changelog.gz

# The window's package: each PNG icon is a picture of its size, the Wayland platform is
# recommended, and the desktop entry passes desktop-file-validate without a word (a hint
# included: two main categories would list the tool twice in a menu).
window_deb=("$out"/safeurl_*.deb)
if [ -f "${window_deb[0]}" ]; then
  tree="$out/window-tree"
  dpkg-deb -x "${window_deb[0]}" "$tree"
  for size in 16 32 48 128; do
    png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/safeurl.png"
    described=$(file -b "$png")
    [[ $described == "PNG image data, $size x $size,"* ]] || fail "safeurl: $png is $described"
  done
  recommends=$(dpkg-deb -f "${window_deb[0]}" Recommends)
  [[ ", $recommends," == *", qt6-wayland,"* ]] || fail "safeurl: Recommends lacks qt6-wayland"
  validated=$(desktop-file-validate "$tree/usr/share/applications/safeurl.desktop" 2>&1) ||
    fail "safeurl: desktop-file-validate fails"
  [ -z "$validated" ] || fail "safeurl: desktop-file-validate says: $validated"
fi

# A build that maps its source directory away (the release preset does, as dpkg-buildflags
# does) leaves no path of the machine it was built on in a packaged program: a file name that
# __FILE__ put in (the script engine's errors carry one) reads "./platform/...".
cache="$build/CMakeCache.txt"
if grep -q '^CMAKE_CXX_FLAGS:STRING=.*-ffile-prefix-map=' "$cache"; then
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  for deb in "$out"/*.deb; do
    tree="$out/paths-$(dpkg-deb -f "$deb" Package)"
    dpkg-deb -x "$deb" "$tree"
    for program in "$tree"/usr/bin/*; do
      if grep -q -a -F "$source_dir" "$program"; then
        fail "${program#"$tree"} holds the build machine's path $source_dir"
      fi
    done
  done
fi

# Debian's own rules: no error and no warning (information tags are allowed).
if ! lintian --fail-on error,warning "$out"/*.deb 2>/dev/null; then
  fail "lintian reports errors or warnings"
fi
exit $status
