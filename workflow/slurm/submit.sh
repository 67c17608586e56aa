#!/usr/bin/env bash
# Submits the two-step merge to Slurm as two job arrays: step one, a task per
# input; step two, a task per partition, started once every task of step one
# has succeeded (--dependency=afterok).
#
#   submit.sh [-r] [-k KNOWN]... [-t THREADS] [-w WORK] [-e EXT] [-v VEMO] LIST N OUTPUT
#
#   LIST    the inputs, one path a line, in the order of one whole run
#   N       the number of partitions (1 to 1024)
#   OUTPUT  the result of each partition, '%' for its number (nr.%.fa.gz)
#   -r      -revcomp (given to both steps)     -k  a --known file, for step two
#   -t      CPUs of each task (default 4)      -w  the parts' folder (default vemo-work)
#   -e      the parts' extension (.fa.gz)      -v  the program (default: vemo on PATH)
#
# Other sbatch settings come from its environment: SBATCH_PARTITION,
# SBATCH_ACCOUNT, SBATCH_TIMELIMIT, SBATCH_MEM_PER_CPU, ... Relative paths
# are taken from the folder it is run in, where the tasks run too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n 's/^#   submit.sh/usage: submit.sh/p' "$0" >&2
  exit 2
}
revcomp=() known=() threads=4 work=vemo-work ext=.fa.gz vemo=vemo
while getopts rk:t:w:e:v: option; do
  case $option in
    r) revcomp=(-revcomp) ;;
    k) known+=(--known "$OPTARG") ;;
    t) threads=$OPTARG ;;
    w) work=$OPTARG ;;
    e) ext=$OPTARG ;;
    v) vemo=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 3 ] || usage
list=$1 n=$2 output=$3
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "submit.sh: N must be a whole number, not '$n'" >&2; exit 2; }
[[ $output == *%* ]] || { echo "submit.sh: OUTPUT needs a '%' where the partition's number goes" >&2; exit 2; }
mapfile -t inputs <"$list"
count=${#inputs[@]}
for input in "${inputs[@]}"; do
  [ -n "$input" ] || { echo "submit.sh: $list has an empty line" >&2; exit 2; }
done
[ "$count" -gt 0 ] || { echo "submit.sh: $list names no input" >&2; exit 2; }

mkdir -p "$work/logs"
one=$(sbatch --parsable --job-name=vemo-one --array="1-$count" --cpus-per-task="$threads" \
  --output="$work/logs/one-%a.log" "$here/step.sh" one "$list" "$work" "$n" "$ext" "$vemo" "${revcomp[@]}")
one=${one%%;*}
two=$(sbatch --parsable --job-name=vemo-two --array="1-$n" --cpus-per-task="$threads" \
  --dependency="afterok:$one" --kill-on-invalid-dep=yes --output="$work/logs/two-%a.log" \
  "$here/step.sh" two "$list" "$work" "$n" "$ext" "$vemo" "$output" "${revcomp[@]}" "${known[@]}")
two=${two%%;*}
echo "step one: job array $one ($count tasks); step two: job array $two ($n tasks), after step one"
