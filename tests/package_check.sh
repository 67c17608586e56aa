#!/usr/bin/env bash
# Builds the Debian package in a copy of the tree (dpkg-buildpackage writes
# into the folder above the source), fails on any lintian error, unpacks the
# package into a scratch root, checks the workflow it ships and runs the
# program from there.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

echo "package check: dpkg-buildpackage and lintian in a scratch copy, then the unpacked workflow and vemo --version"

version=$(sed -n 's/^project(vemo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
changelog_version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "package check: debian/changelog is at $changelog_version, the project at $version" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/vemo-$version
mkdir "$tree"
# The files git knows, as they are in the working tree, so that neither the
# build folders nor the benchmark data are copied.
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf -) | tar -xf - -C "$tree"

# Fails after printing the end of LOG.
fail_with_log() {
  echo "package check: $1 failed; the end of its log:" >&2
  tail -n 40 "$2" >&2
  exit 1
}

(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$scratch/build.log" 2>&1 ||
  fail_with_log dpkg-buildpackage "$scratch/build.log"

architecture=$(dpkg-architecture -q DEB_HOST_ARCH)
package=$scratch/vemo_${version}_$architecture.deb
changes=$scratch/vemo_${version}_$architecture.changes
test -f "$package"

# Lintian leaves files in TMPDIR; these go with the scratch folder.
mkdir "$scratch/tmp"
TMPDIR=$scratch/tmp lintian --fail-on error --info "$changes" >"$scratch/lintian.log" 2>&1 ||
  fail_with_log lintian "$scratch/lintian.log"
# Its warnings and notes are shown, not its complaint about running as root.
if grep -v -x 'running with root privileges is not recommended!' "$scratch/lintian.log" >"$scratch/tags"; then
  echo "package check: lintian finds no error but says:"
  cat "$scratch/tags"
fi

root=$scratch/root
dpkg -x "$package" "$root"
for file in usr/bin/vemo usr/share/man/man1/vemo.1.gz \
  usr/share/bash-completion/completions/vemo usr/share/doc/vemo/copyright; do
  if [ ! -f "$root/$file" ]; then
    echo "package check: the package holds no $file" >&2
    exit 1
  fi
done

# The workflow, as in the tree: every file uncompressed and the same, the
# scripts that are started executable, and snakemake (where installed) able
# to plan a run from the packaged copy.
shipped=$root/usr/share/doc/vemo/workflow
(cd "$source" && git ls-files --cached --others --exclude-standard -- workflow) | while IFS= read -r file; do
  if ! cmp -s "$source/$file" "$root/usr/share/doc/vemo/$file"; then
    echo "package check: the package holds no /usr/share/doc/vemo/$file as in the tree" >&2
    exit 1
  fi
done
extra=$(cd "$root/usr/share/doc/vemo" && find workflow -type f | LC_ALL=C sort |
  comm -23 - <(cd "$source" && git ls-files --cached --others --exclude-standard -- workflow | LC_ALL=C sort))
if [ -n "$extra" ]; then
  echo "package check: the package holds workflow files the tree has not: $extra" >&2
  exit 1
fi
for file in slurm/submit.sh slurm/step.sh slurm/profile/status.sh; do
  if [ ! -x "$shipped/$file" ]; then
    echo "package check: /usr/share/doc/vemo/workflow/$file is not executable" >&2
    exit 1
  fi
done
if command -v snakemake >/dev/null; then
  mkdir "$scratch/run"
  printf '>a\nACGT\n' >"$scratch/run/a.fa"
  if ! snakemake -s "$shipped/Snakefile" --directory "$scratch/run" --cores 1 --dry-run --quiet \
    --config 'inputs=[a.fa]' vemo="$root/usr/bin/vemo" >"$scratch/dry-run.log" 2>&1; then
    fail_with_log "snakemake --dry-run of the packaged workflow" "$scratch/dry-run.log"
  fi
fi

status=0
"$root/usr/bin/vemo" --version >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
if [ "$status" -ne 0 ] || [ "$(cat "$scratch/stdout")" != "vemo $version" ] || [ -s "$scratch/stderr" ]; then
  echo "package check: the packaged 'vemo --version' exited $status," \
    "printed '$(cat "$scratch/stdout")' and '$(cat "$scratch/stderr")' on stderr; expected 'vemo $version' and status 0" >&2
  exit 1
fi
echo "package check: vemo_${version}_$architecture.deb builds, passes lintian and runs: ok"
