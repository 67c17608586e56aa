#!/bin/sh
# Runs the program with SIGNAL ignored from its start, as nohup leaves
# SIGHUP and a shell its background jobs' SIGINT, sends it SIGNAL while it
# waits on a slow input, then lets the input end.
#   ignored_signal.sh HUP|INT|TERM    (in the test's folder; $VEMO is the program)
# Writes the program's status to `status` and its messages to `err`.
set -u
. "$(dirname "$0")/wait_for_input.sh"
signal=$1
rm -f slow.fa
mkfifo slow.fa
exec 3<>slow.fa
printf '>s1\nCCCCGGGG\n' >&3
(trap '' "$signal"; exec "$VEMO" -o out.fa big.fa slow.fa 2>err 3>&-) &
pid=$!
# Until it has read big.fa and waits on the slow input.
wait_until_reading $pid 'slow\.fa$'
sleep 0.3
kill -s "$signal" $pid
# Time for a signal taken to end the run, before the input gives its end.
sleep 0.3
printf '>s2\nTTTTAAAA\n' >&3
exec 3>&-
wait $pid
echo $? > status
