#!/usr/bin/env bash
# The state of a Slurm job, for Snakemake 7's cluster mode (cluster-status: in
# config.yaml): prints one word, running, success or failed, for the job id
# that `sbatch --parsable` printed (JOBID or JOBID;CLUSTER).
#
#   status.sh JOBID
#
# A job that Slurm ended (out of memory, past its time limit, cancelled, its
# node lost) is failed, and the reason goes to standard error, so Snakemake
# stops with the job's id instead of waiting for a job that will never end.
# The state comes from sacct where accounting is kept, else from slurmctld
# (squeue --states=all, then scontrol show job), which holds a job for
# MinJobAge (300 s by default) after it ends. Slurm not answering is taken as
# running: Snakemake asks again.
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

# The state slurmctld holds: squeue's, or scontrol's JobState; "unknown" when
# it answers that there is no such job, nothing when it does not answer.
controller_state() {
  local out
  if out=$(squeue "${cluster[@]}" --noheader --states=all --format=%T --jobs="$job" 2>&1); then
    out=${out##*$'\n'} # after the "CLUSTER: NAME" line that --clusters adds
    [ -n "$out" ] && { printf '%s' "$out"; return; }
  fi
  if out=$(scontrol "${cluster[@]}" --oneliner show job "$job" 2>&1); then
    [[ $out =~ JobState=([A-Z_]+) ]] && printf '%s' "${BASH_REMATCH[1]}"
    return
  fi
  [[ $out == *"Invalid job id"* ]] && printf unknown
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
    echo "status.sh: Slurm job $job ended $state" >&2
    echo failed
    ;;
esac
