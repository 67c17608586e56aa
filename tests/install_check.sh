#!/bin/sh
# Installs the build into a fresh prefix and checks what lands there: the
# program runs, the manual page formats without warnings, and the README and
# the manual page describe the same options.
set -eu
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/vemo"
test -f "$prefix/share/man/man1/vemo.1"
status=0
"$prefix/bin/vemo" 2>/dev/null || status=$?
test "$status" -eq 1

if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/vemo.1" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "manual page: $warnings" >&2
    exit 1
  fi
fi

for option in output revcomp help threads clusters known shard; do
  for document in "$source/README.md" "$source/vemo.1"; do
    if ! grep -q -- "-$option" "$document"; then
      echo "$document does not describe --$option" >&2
      exit 1
    fi
  done
done
echo "install tree and manual page: ok"
