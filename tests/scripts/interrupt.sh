#!/bin/sh
# Interrupts a run that is waiting on a slow input, and reports what it saw.
#   interrupt.sh once|group|twice    (in the test's folder; $VEMO is the program)
# once:  SIGINT to the program alone; group: SIGINT to its process group, as
# a terminal's Ctrl-C does; twice: SIGTERM twice at once, so that the second
# may come while the first is acted on. Writes the program's status to
# `status` and its messages to `err`; for twice, also `left`: the
# decompressors still alive after it.
set -u
. "$(dirname "$0")/wait_for_input.sh"
mode=$1
rm -f slow.fa slow.zst
mkfifo slow.fa slow.zst
# Writers that keep the FIFOs open and silent for as long as the test needs.
{ printf '>s1\nCCCCGGGG\n'; sleep 120; } > slow.fa &
feeder=$!
sleep 120 > slow.zst &
silent=$!
# The program gets a process group of its own, as a terminal's foreground
# job has, and the default SIGINT that a shell without job control takes
# from its background jobs.
as_job() {
  exec python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.setpgid(0, 0); os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}
if [ "$mode" = twice ]; then
  as_job "$VEMO" --threads 2 -o out.fa big.fa slow.zst 2>err &
else
  as_job "$VEMO" --threads 2 -o out.fa.zst --clusters t.tsv.bz2 big.fa slow.fa 2>err &
fi
pid=$!
# Until it has read big.fa and waits on the slow input.
wait_until_reading $pid 'slow\.'
sleep 0.5
case $mode in
  once) kill -INT $pid ;;
  group) kill -s INT -- -$pid ;;
  twice) kill -TERM $pid; kill -TERM $pid ;;
esac
wait $pid
echo $? > status
sleep 0.2
# Decompressors still reading slow.zst.
: > left
for fd in /proc/[0-9]*/fd/0; do
  [ "$(readlink "$fd" 2>/dev/null)" = "$PWD/slow.zst" ] || continue
  proc=${fd%/fd/0}
  cat "$proc/comm" >> left
  kill -9 "${proc#/proc/}" 2>/dev/null
done
kill $feeder $silent 2>/dev/null
exit 0
