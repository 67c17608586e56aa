#!/bin/sh
# Runs the program on many inputs and a last one that is a FIFO kept open,
# under few descriptors, and records which children it has while it reads
# that last input: only the output's compressor should be left by then.
#   fifo_last_input.sh THREAD-OPTION INPUT...   ($VEMO is the program)
# Writes `children` (ps lines), `status` and `err`.
threads=$1
shift
rm -f last.fa && mkfifo last.fa && exec 3<>last.fa && printf '>fifo\nTTTTGGGG\n>r5\nACGT5\n' >&3
ulimit -n 64
# shellcheck disable=SC2086  # the thread option is one word or none
"$VEMO" $threads -o out.fa.zst "$@" last.fa 2>err 3>&- &
pid=$!
# Until the exec, $pid is a copy of this shell, which holds the FIFO too.
program=$(readlink -f "$VEMO")
i=0
until [ "$(readlink /proc/$pid/exe)" = "$program" ] && ls -l /proc/$pid/fd 2>/dev/null | grep -q 'last.fa$'; do
  i=$((i + 1))
  if [ $i -gt 6000 ] || ! [ -e /proc/$pid/fd/0 ]; then
    echo 'the program never opened the FIFO' >&2
    kill $pid
    exit 2
  fi
  sleep 0.01
done
ps --ppid $pid -o stat=,comm= > children
exec 3>&-
wait $pid
echo $? > status
