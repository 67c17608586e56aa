#!/usr/bin/env bash
# Submits the two-step merge to Slurm: step one, a job array with a task per
# input and per known file; step two, a job array with a task per partition,
# started once every task of step one has succeeded (--dependency=afterok);
# then the gather into one output (and one table), once step two has.
#
#   submit.sh [-r] [-u] [-c TABLE] [-k KNOWN]... [-t THREADS] [-m MEMORY] [-g MEMORY] [-w WORK] [-e EXT] [-v VEMO] LIST N OUTPUT
#
#   LIST    the inputs in the order of one whole run, read as vemo's --inputs-from
#           reads a list: one path a line, blank lines skipped, the CR of a CR LF dropped
#   N       the number of partitions, 1 to 1024
#   OUTPUT  the merged file; with a '%', one file per partition ('%' for its
#           number, nr.%.fa.gz) and no gather
#   -r      -revcomp (given to both steps)      -u  --unique-names, made across the partitions by the gather
#   -c      the table (vemo --clusters); with a '%' when OUTPUT has one
#   -k      a --known file; step one cuts it into partitions too, so each step-two task reads its share
#   -t      CPUs of each task (default 4)       -m  memory of each task (sbatch --mem, such as 4G)
#   -g      memory of the gather, when it differs (with -u it holds every name)
#   -w      the work folder (default vemo-work) -e  the parts' extension (default .fa.gz)
#   -v      the program: a path, or a name looked up on PATH in each task (default vemo)
#
# Other sbatch settings come from its environment: SBATCH_PARTITION,
# SBATCH_ACCOUNT, SBATCH_TIMELIMIT, ... Relative paths are taken from the
# folder it is run in, where the tasks run too. See workflow/README.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "$here/../scripts" && pwd)/two_step.py
usage() {
  sed -n 's/^#   submit.sh/usage: submit.sh/p' "$0" >&2
  exit 2
}
fail() {
  echo "submit.sh: $1" >&2
  exit 2
}
options=() unique=false clusters="" known=() threads=4 memory=() gather_memory=() work=vemo-work ext=.fa.gz vemo=vemo
while getopts ruc:k:t:m:g:w:e:v: option; do
  case $option in
    r) options=(-revcomp) ;;
    u) unique=true ;;
    c) clusters=$OPTARG ;;
    k) known+=("$OPTARG") ;;
    t) threads=$OPTARG ;;
    m) memory=(--mem="$OPTARG") ;;
    g) gather_memory=(--mem="$OPTARG") ;;
    w) work=$OPTARG ;;
    e) ext=$OPTARG ;;
    v) vemo=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 3 ] || usage
list=$1 n=$2 output=$3

# As vemo takes them: a larger N would make every task of step two fail.
if ! [[ $n =~ ^[0-9]{1,4}$ ]] || [ "$n" -lt 1 ] || [ "$n" -gt 1024 ]; then
  fail "N must be a whole number from 1 to 1024 (vemo --partitions), not '$n'"
fi
[[ $threads =~ ^[1-9][0-9]*$ ]] || fail "-t takes a whole number of CPUs, not '$threads'"
[[ $ext == .* && $ext != */* && $ext != *%* ]] || fail "-e takes an extension such as .fa.gz, not '$ext'"
gather=true
if [[ $output == *%* ]]; then
  gather=false
  [ -z "$clusters" ] || [[ $clusters == *%* ]] || fail "-c needs a '%' where the partition's number goes, as OUTPUT has"
  [ "$unique" = false ] || fail "-u needs one OUTPUT (without '%'): names are made unique as the partitions are gathered"
else
  [[ $clusters != *%* ]] || fail "-c may hold a '%' only when OUTPUT has one"
fi

inputs=()
if [ ! -f "$list" ] || [ ! -r "$list" ]; then fail "cannot read the list $list"; fi
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  [ -z "$line" ] || inputs+=("$line")
done <"$list"
[ ${#inputs[@]} -gt 0 ] || fail "$list names no input"
for file in "${inputs[@]}" "${known[@]}"; do
  [ -r "$file" ] || fail "cannot read $file"
done
tasks_one=$((${#inputs[@]} + ${#known[@]}))

# Both arrays must fit before either is submitted.
limit=$(scontrol show config 2>/dev/null | sed -n 's/^MaxArraySize *= *\([0-9]*\).*/\1/p')
for count in "$tasks_one" "$n"; do
  if [ -n "$limit" ] && [ "$count" -ge "$limit" ]; then
    fail "a job array of $count tasks exceeds this Slurm's MaxArraySize of $limit (indexes 0 to $((limit - 1))); \
use fewer inputs or partitions, or ask for a larger MaxArraySize"
  fi
done

# The settings every task reads, in the shell's own quoting.
mkdir -p "$work/logs"
{
  declare -p options unique clusters known ext vemo work n output gather tool inputs
} >"$work/settings"

# Submits a job and sets job to its id; when sbatch refuses it, cancels the
# jobs submitted before, so that nothing is left waiting on it.
submitted=()
submit() {
  local out
  if ! out=$(sbatch --parsable "$@"); then
    [ ${#submitted[@]} -eq 0 ] || scancel "${submitted[@]}" || true
    echo "submit.sh: sbatch refused a job${submitted[*]:+; cancelled the jobs submitted before it: ${submitted[*]}}" >&2
    exit 1
  fi
  job=${out%%;*}
  submitted+=("$job")
}

submit --job-name=vemo-one --array="1-$tasks_one" --cpus-per-task="$threads" "${memory[@]}" \
  --output="$work/logs/one-%a.log" "$here/step.sh" one "$work"
one=$job
submit --job-name=vemo-two --array="1-$n" --cpus-per-task="$threads" "${memory[@]}" \
  --dependency="afterok:$one" --kill-on-invalid-dep=yes --output="$work/logs/two-%a.log" \
  "$here/step.sh" two "$work"
summary="step one: job array $one ($tasks_one tasks); step two: job array $job ($n tasks), after step one"
if [ "$gather" = true ]; then
  [ ${#gather_memory[@]} -gt 0 ] || gather_memory=("${memory[@]}")
  submit --job-name=vemo-gather --cpus-per-task=1 "${gather_memory[@]}" --dependency="afterok:$job" --kill-on-invalid-dep=yes \
    --output="$work/logs/gather.log" "$here/step.sh" gather "$work"
  summary+="; gather: job $job, after step two"
fi
echo "$summary"
