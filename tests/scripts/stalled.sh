#!/bin/sh
# Sends SIGTERM to a run that waits on a writer or a reader that pauses for
# 20 seconds, and tells whether the run ended before the pause did.
#   stalled.sh CASE THREADS    (in the test's folder, which holds big.fa,
#                               big.fa.gz and big.fa.bz2; $VEMO is the program)
# CASE: stdin (a pipe on standard input whose writer sends nothing), gz and
# bz2 (one that sends the start of a compressed file, then pauses),
# fifo-out (an output FIFO whose reader opens it after the pause).
# Writes `status`, `err`, and `pause`: "ongoing" if the pause had not ended
# when the run did.
set -u
case=$1
threads=$2
rm -f out.fa out.fifo pause.pid vemo.pid status
# The first bytes of $1, then the pause; the pause's pid in pause.pid.
pause() {
  head -c 100000 "$1"
  sleep 20 &
  echo $! > pause.pid
  wait
}
# The program in the background, its standard input kept: a shell gives a
# background job /dev/null instead, before its own redirections.
run() {
  exec 3<&0
  "$VEMO" --threads "$threads" -o "$@" <&3 3<&- 2>err &
  echo $! > vemo.pid
  wait $!
  echo $? > status
}
reader=
case $case in
  stdin) pause /dev/null | run out.fa /dev/stdin & ;;
  gz) pause big.fa.gz | run out.fa /dev/stdin & ;;
  bz2) pause big.fa.bz2 | run out.fa /dev/stdin & ;;
  fifo-out)
    mkfifo out.fifo
    { sleep 20 & echo $! > pause.pid; wait; exec cat out.fifo > /dev/null; } &
    reader=$!
    run out.fifo big.fa &
    ;;
esac
# Until the pause began and the signals are watched (by the program's
# second thread).
i=0
until [ -s pause.pid ] && [ -s vemo.pid ] && [ "$(ls /proc/$(cat vemo.pid)/task 2>/dev/null | wc -l)" -ge 2 ]; do
  i=$((i + 1)); [ $i -gt 3000 ] && break
  sleep 0.01
done
sleep 0.5
kill -TERM "$(cat vemo.pid)"
i=0
until [ -s status ]; do
  i=$((i + 1)); [ $i -gt 6000 ] && break
  sleep 0.01
done
paused=$(cat pause.pid)
if kill -0 "$paused" 2>/dev/null; then echo ongoing > pause; else echo over > pause; fi
# The late reader goes first, or it would open the FIFO and wait there.
[ -n "$reader" ] && kill "$reader" 2>/dev/null
kill "$paused" 2>/dev/null
wait
exit 0
