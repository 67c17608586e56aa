#!/usr/bin/env bash
# One task of the two-step merge, run by Slurm (workflow/slurm/submit.sh
# submits the jobs and writes WORK/settings, which every task reads):
#
#   step.sh one WORK      task i of an array: input i (or known file i - inputs) cut into N parts
#   step.sh two WORK      task I of an array: partition I of every input merged
#   step.sh gather WORK   the partitions' results as one output, and their tables as one
#
# The parts of input i are WORK/inputs/i/1EXT ... WORK/inputs/i/NEXT, those
# of known file j WORK/known/j/IEXT, so that each step-two task holds only its
# share of the known keys.
# shellcheck disable=SC2154 # the settings come from WORK/settings
set -euo pipefail
if [ $# -ne 2 ] || { [ "$1" != one ] && [ "$1" != two ] && [ "$1" != gather ]; }; then
  echo "usage: step.sh one|two|gather WORK" >&2
  exit 2
fi
step=$1
# shellcheck source=/dev/null # written by submit.sh
source "$2/settings"
threads=${SLURM_CPUS_PER_TASK:-1}

# The extension that makes vemo compress a file, as for its outputs.
compression_suffix() {
  local name=${1##*/}
  [[ $name == *.* ]] || return 0
  case .${name##*.} in
    .gz | .GZ | .bz2 | .bzip2 | .BZ2 | .BZIP2 | .xz | .XZ | .zst | .ZST) printf '%s' ".${name##*.}" ;;
  esac
}

# Where partition I's result and table go: straight to OUTPUT when it has a
# '%'; else into WORK for the gather, plain when the gather renames records.
result() {
  if [ "$gather" = false ]; then
    printf '%s' "${output//%/$1}"
  elif [ "$unique" = true ]; then
    printf '%s' "$work/merged/$1.fa"
  else
    printf '%s' "$work/merged/$1.fa$(compression_suffix "$output")"
  fi
}
table() {
  if [ "$gather" = false ]; then printf '%s' "${clusters//%/$1}"; else printf '%s' "$work/tables/$1.tsv"; fi
}

case $step in
  one)
    task=${SLURM_ARRAY_TASK_ID:?step.sh one runs as a task of a Slurm job array}
    if [ "$task" -le ${#inputs[@]} ]; then
      tables=()
      [ -z "$clusters" ] || tables=(--clusters "$work/inputs/$task/%.tsv")
      mkdir -p "$work/inputs/$task"
      exec "$vemo" --partitions "$n" -o "$work/inputs/$task/%$ext" --threads "$threads" "${options[@]}" \
        "${tables[@]}" -- "${inputs[task - 1]}"
    fi
    j=$((task - ${#inputs[@]}))
    mkdir -p "$work/known/$j"
    exec "$vemo" --partitions "$n" -o "$work/known/$j/%$ext" --threads "$threads" "${options[@]}" \
      -- "${known[j - 1]}"
    ;;
  two)
    part=${SLURM_ARRAY_TASK_ID:?step.sh two runs as a task of a Slurm job array}
    out=$(result "$part")
    arguments=()
    for j in $(seq ${#known[@]}); do arguments+=(--known "$work/known/$j/$part$ext"); done
    [ -z "$clusters" ] || arguments+=(--clusters "$work/merged/$part.tsv")
    parts=() step_one_tables=()
    for i in $(seq ${#inputs[@]}); do
      parts+=("$work/inputs/$i/$part$ext")
      step_one_tables+=("$work/inputs/$i/$part.tsv")
    done
    mkdir -p "$(dirname "$out")" "$work/merged"
    "$vemo" -o "$out" --threads "$threads" "${options[@]}" "${arguments[@]}" -- "${parts[@]}"
    [ -n "$clusters" ] || exit 0
    mkdir -p "$(dirname "$(table "$part")")"
    exec python3 "$tool" join "$(table "$part")" "$work/merged/$part.tsv" "${step_one_tables[@]}"
    ;;
  gather)
    arguments=("--output=$output")
    for part in $(seq "$n"); do arguments+=("--result=$(result "$part")"); done
    if [ -n "$clusters" ]; then
      arguments+=("--table=$clusters")
      for part in $(seq "$n"); do arguments+=("--part-table=$(table "$part")"); done
    fi
    if [ "$unique" = true ]; then
      arguments+=(--unique-names "--vemo=$vemo")
      for file in "${known[@]}"; do arguments+=("--known=$file"); done
    fi
    mkdir -p "$(dirname "$output")"
    exec python3 "$tool" gather "${arguments[@]}"
    ;;
esac
