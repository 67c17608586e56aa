#!/usr/bin/env bash
# Runs `make install` and `make uninstall` into scratch folders and checks
# what uninstall says and leaves: under DESTDIR nothing at all, nor in a
# folder that held another file anything but that file, and a second
# uninstall finds nothing to remove; in a prefix without DESTDIR, the
# prefix's own folders stay. The install manifest of an earlier install from
# this tree is put back afterwards.
#
#   tests/uninstall_check.sh      (from the source tree, after `make program`)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
manifest=$source/build/release/install_manifest.txt
scratch=$(mktemp -d)
[ ! -e "$manifest" ] || cp -p "$manifest" "$scratch/manifest"
restore() {
  if [ -e "$scratch/manifest" ]; then cp -p "$scratch/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap restore EXIT

failed() {
  echo "uninstall check: $1" >&2
  exit 1
}
# Runs make with the arguments; its standard output goes to $scratch/said.
run_make() {
  make -s -C "$source" "$@" >"$scratch/said" 2>"$scratch/errors" ||
    failed "make $* failed: $(cat "$scratch/errors")"
}
# The files and folders under a folder, one a line, sorted.
tree() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort)
}

# Under DESTDIR: everything goes, folders after their files.
root=$scratch/root
mkdir "$root"
run_make install DESTDIR="$root" PREFIX=/usr
[ -x "$root/usr/bin/vemo" ] || failed "make install put no $root/usr/bin/vemo"
run_make uninstall DESTDIR="$root" PREFIX=/usr
expected="-- Removing: $root/usr/bin/vemo
-- Removing: $root/usr/bin/
-- Removing: $root/usr/share/man/man1/vemo.1
-- Removing: $root/usr/share/man/man1/
-- Removing: $root/usr/share/man/
-- Removing: $root/usr/share/bash-completion/completions/vemo
-- Removing: $root/usr/share/bash-completion/completions/
-- Removing: $root/usr/share/bash-completion/
-- Removing: $root/usr/share/
-- Removing: $root/usr/"
[ "$(cat "$scratch/said")" = "$expected" ] || failed "uninstall said:
$(cat "$scratch/said")
expected:
$expected"
[ -z "$(tree "$root")" ] || failed "uninstall left under DESTDIR: $(tree "$root")"

run_make uninstall DESTDIR="$root" PREFIX=/usr
expected="-- Nothing to remove: no file that build/release/install_manifest.txt lists is there"
[ "$(cat "$scratch/said")" = "$expected" ] || failed "a second uninstall said: $(cat "$scratch/said")"

# A folder that holds another file stays, with the folders above it; a file
# already gone is not reported, but its folder, left empty, goes.
run_make install DESTDIR="$root" PREFIX=/usr
touch "$root/usr/share/man/man1/other.1"
rm "$root/usr/bin/vemo"
run_make uninstall DESTDIR="$root" PREFIX=/usr
expected="-- Removing: $root/usr/bin/
-- Removing: $root/usr/share/man/man1/vemo.1
-- Removing: $root/usr/share/bash-completion/completions/vemo
-- Removing: $root/usr/share/bash-completion/completions/
-- Removing: $root/usr/share/bash-completion/"
[ "$(cat "$scratch/said")" = "$expected" ] || failed "uninstall beside another file said:
$(cat "$scratch/said")"
expected="./usr
./usr/share
./usr/share/man
./usr/share/man/man1
./usr/share/man/man1/other.1"
[ "$(tree "$root")" = "$expected" ] || failed "uninstall beside another file left: $(tree "$root")"

# A prefix without DESTDIR keeps the folders within two levels of it.
prefix=$scratch/prefix
run_make install PREFIX="$prefix"
run_make uninstall PREFIX="$prefix"
expected="./bin
./share
./share/bash-completion
./share/man"
[ "$(tree "$prefix")" = "$expected" ] || failed "uninstall in a prefix left: $(tree "$prefix")"
echo "uninstall check: passed"
