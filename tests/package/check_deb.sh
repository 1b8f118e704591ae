#!/usr/bin/env bash
# Makes the tool's Debian package with cpack from a build tree and checks what it holds and
# what it depends on:  check_deb.sh <build-dir> <output-dir>
set -euo pipefail
build=$1
out=$2
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out.log" 2>&1) || { cat "$out.log"; exit 1; }
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
status=0

# Files: the two executables, the desktop entry and the icon, nothing else.
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/safeurl ./usr/bin/safeurl-check \
  ./usr/share/applications/safeurl.desktop \
  ./usr/share/icons/hicolor/scalable/apps/safeurl.svg | sort)
if [ "$files" != "$expected" ]; then
  echo "file list differs:"
  diff <(echo "$expected") <(echo "$files") || true
  status=1
fi

# Depends: computed from the binaries, so it names the libraries they load.
[ "$(dpkg-deb -f "$deb" Package)" = safeurl ] || { echo "package name"; status=1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
IFS=',' read -ra entries <<<"$depends"
for lib in libc6 libstdc++6 libcurl4 libqt6widgets6 libqt6core6 libduktape; do
  found=0
  for entry in "${entries[@]}"; do
    entry=${entry# }
    # "libduktape" stands for the versioned name, e.g. "libduktape207 (>= 2.0.3)".
    [[ $entry == "$lib"* && $entry == *"(>= "*")" ]] && found=1
  done
  [ $found -eq 1 ] || { echo "Depends lacks $lib"; status=1; }
done
exit $status
