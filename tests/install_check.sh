#!/bin/sh
# Installs the build into a fresh prefix and checks what lands there: the
# program runs, the manual page formats without warnings and carries the
# project's version, the bash completion completes, and the README, the manual
# page and the completion describe the options the program's help lists.
set -eu
build=$1
source=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
manual=$prefix/share/man/man1/vemo.1
completion=$prefix/share/bash-completion/completions/vemo
test -x "$prefix/bin/vemo"
test -f "$manual"
test -f "$completion"
status=0
"$prefix/bin/vemo" 2>/dev/null || status=$?
test "$status" -eq 1

# Every option the help lists, one a line, as the completion's table has
# them: the long name, the name of its value (- for none), the short letter
# (- for none). A help line is "  [-X, ]--NAME[ VALUE]  text", the value in
# capitals and the text starting in lower case.
table=$("$prefix/bin/vemo" --help 2>&1 >/dev/null | sed -n '2,$p' | awk '{
  letter = "-"; i = 1
  if ($1 ~ /^-.,$/) { letter = substr($1, 2, 1); i = 2 }
  value = ($(i + 1) ~ /^[A-Z][A-Z\/]*$/) ? $(i + 1) : "-"
  print substr($i, 3), value, letter
}')
options=$(echo "$table" | cut -d ' ' -f 1)
if [ "$(echo "$options" | wc -l)" -lt 2 ] || echo "$options" | grep -qv '^[a-z][a-z-]*$'; then
  echo "the help lists no options in the form this check reads:" >&2
  echo "$table" >&2
  exit 1
fi
completed=$(bash -c '. "$1"; _vemo_table' _ "$completion")
if [ "$completed" != "$table" ]; then
  echo "the bash completion's table differs from the options of vemo --help:" >&2
  printf '%s\n' "$table" >"$prefix/help_table"
  printf '%s\n' "$completed" | diff "$prefix/help_table" - >&2 || true
  exit 1
fi

version=$(sed -n 's/^project(vemo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
if ! head -n 1 "$manual" | grep -q "\"vemo $version\""; then
  echo "manual page: the .TH line does not carry vemo $version" >&2
  exit 1
fi
if grep -q '@[A-Za-z_]*@' "$manual"; then
  echo "manual page: a template variable was left unreplaced" >&2
  exit 1
fi

if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "manual page: $warnings" >&2
    exit 1
  fi
fi

# Completes the words given, the last being the one under the cursor, in a
# folder holding a few files; prints the candidates sorted on one line.
complete_words() {
  (cd "$prefix/files" && bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _vemo; for word in "${COMPREPLY[@]}"; do echo "$word"; done' _ "$completion" "$@") |
    LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
mkdir "$prefix/files" "$prefix/files/dir"
touch "$prefix/files/a.fa" "$prefix/files/b.fa.gz" "$prefix/files/-x.fa"
# The words typed, then '=>' and the candidates offered.
while IFS= read -r case; do
  words=${case%% =>*}
  expected=${case#*=> }
  # shellcheck disable=SC2086 # the words are split on purpose
  actual=$(set -f; complete_words $words)
  if [ "$actual" != "$expected" ]; then
    echo "completion of '$words': got '$actual', expected '$expected'" >&2
    exit 1
  fi
done <<'CASES'
vemo --thr => --threads
vemo -rev => -revcomp
vemo --s => --shard --stats
vemo --full => --full-header
vemo --output a => a.fa
vemo -o b => b.fa.gz
vemo --out = b => b.fa.gz
vemo --clusters d => dir
vemo --known a.fa --inp => --inputs-from
vemo --threads 2 --kn => --known
vemo a.fa --st => --stats
vemo -ro a => a.fa
vemo -o --thr => 
vemo -- -x => -x.fa
vemo --shard 1/2 -- --he => 
vemo b => b.fa.gz
CASES
if [ "$(complete_words vemo --threads '')" != "" ]; then
  echo "completion offers something for the value of --threads" >&2
  exit 1
fi

offered=$(complete_words vemo --)
for option in $options; do
  case " $offered " in
    *" --$option "*) ;;
    *)
      echo "the bash completion does not offer --$option" >&2
      exit 1
      ;;
  esac
  for document in "$source/README.md" "$source/vemo.1.in"; do
    # The manual page writes each dash of a name as \-.
    if ! sed 's/\\-/-/g' "$document" | grep -q -- "-$option"; then
      echo "$document does not describe --$option" >&2
      exit 1
    fi
  done
done
echo "install tree, manual page and completion: ok"
