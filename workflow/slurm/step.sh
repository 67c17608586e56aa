#!/usr/bin/env bash
# One task of the two-step merge, run by Slurm as a task of a job array
# (workflow/slurm/submit.sh submits both arrays):
#
#   step.sh one LIST WORK N EXT VEMO [OPTION...]         task i: line i of LIST cut into N parts
#   step.sh two LIST WORK N EXT VEMO OUTPUT [OPTION...]  task I: partition I of every input merged
#
# LIST names the inputs, one per line, in order; the parts of input i are
# WORK/i/1EXT ... WORK/i/NEXT; OUTPUT has a '%' for the partition's number.
# The options go to vemo as they are (-revcomp in both steps alike).
set -euo pipefail
if [ $# -lt 6 ] || { [ "$1" != one ] && [ "$1" != two ]; } || { [ "$1" = two ] && [ $# -lt 7 ]; }; then
  echo "usage: step.sh one LIST WORK N EXT VEMO [OPTION...] | two LIST WORK N EXT VEMO OUTPUT [OPTION...]" >&2
  exit 2
fi
step=$1 list=$2 work=$3 n=$4 ext=$5 vemo=$6
shift 6
task=${SLURM_ARRAY_TASK_ID:?step.sh runs as a task of a Slurm job array}
threads=${SLURM_CPUS_PER_TASK:-1}
mapfile -t inputs <"$list"

if [ "$step" = one ]; then
  mkdir -p "$work/$task"
  exec "$vemo" --partitions "$n" -o "$work/$task/%$ext" --threads "$threads" "$@" -- "${inputs[task - 1]}"
fi
output=${1//%/$task}
shift
parts=()
for i in $(seq "${#inputs[@]}"); do parts+=("$work/$i/$task$ext"); done
mkdir -p "$(dirname "$output")"
exec "$vemo" -o "$output" --threads "$threads" "$@" -- "${parts[@]}"
