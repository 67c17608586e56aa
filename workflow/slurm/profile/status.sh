#!/usr/bin/env bash
# The state of a Slurm job, for Snakemake 7's cluster mode (cluster-status: in
# config.yaml): prints one word, running, success or failed, for the job id
# that `sbatch --parsable` printed (JOBID or JOBID;CLUSTER).
#
#   status.sh JOBID
#
# A job that Slurm ended (out of memory, past its time limit, cancelled, its
# node lost) is failed, and its state goes to standard error with the exit
# code and reason slurmctld gives (scontrol show job), so Snakemake stops
# with the job's id instead of waiting for a job that will never end. The
# state comes from sacct where accounting is kept, else from slurmctld
# (squeue --states=all), which holds a job for MinJobAge (300 s by default)
# after it ends. Slurm not answering is taken as running: Snakemake asks
# again.
set -uo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: status.sh JOBID" >&2
  exit 2
fi
job=${1%%;*}
cluster=()
[ "$job" = "$1" ] || cluster=(--clusters "${1#*;}")

# The first word of sacct's state of the allocation ("CANCELLED by 1000"), or
# nothing when accounting is not kept or does not have the job yet.
accounted_state() {
  local out
  out=$(sacct "${cluster[@]}" --noheader --allocations --parsable2 --format=State --jobs="$job" 2>/dev/null) || return 0
  out=${out%%$'\n'*}
  printf '%s' "${out%% *}"
}

# The state slurmctld holds; "unknown" when it answers that there is no such
# job, nothing when it does not answer.
controller_state() {
  local out
  if out=$(squeue "${cluster[@]}" --noheader --states=all --format=%T --jobs="$job" 2>&1); then
    printf '%s' "${out##*$'\n'}" # after the "CLUSTER: NAME" line that --clusters adds
  elif [[ $out == *"Invalid job id"* ]]; then
    printf unknown
  fi
}

# How the job ended, as slurmctld tells it: " (ExitCode=3:0 Reason=...)", or nothing.
ending() {
  local out code reason
  out=$(scontrol "${cluster[@]}" --oneliner show job "$job" 2>/dev/null) || return 0
  [[ $out =~ (^|[[:space:]])ExitCode=([^[:space:]]+) ]] || return 0
  code=${BASH_REMATCH[2]}
  [[ $out =~ (^|[[:space:]])Reason=([^[:space:]]+) ]] && reason=${BASH_REMATCH[2]}
  printf ' (ExitCode=%s Reason=%s)' "$code" "${reason:-None}"
}

state=$(accounted_state)
[ -n "$state" ] || state=$(controller_state)
case $state in
  COMPLETED)
    echo success
    ;;
  "")
    echo "status.sh: Slurm does not answer about job $job; asking again later" >&2
    echo running
    ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_FED | REQUEUE_HOLD | \
    RESIZING | RESV_DEL_HOLD | SIGNALING | STAGE_OUT | STOPPED | POWER_UP_NODE)
    echo running
    ;;
  unknown)
    echo "status.sh: Slurm job $job is unknown to slurmctld and to accounting" >&2
    echo failed
    ;;
  *)
    echo "status.sh: Slurm job $job ended $state$(ending)" >&2
    echo failed
    ;;
esac
