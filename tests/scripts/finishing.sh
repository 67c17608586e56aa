#!/bin/sh
# Interrupts a run whose xz output takes long to finish: a stand-in xz on
# PATH compresses, then waits until the file `go` exists.
#   finishing.sh tty-once|tty-twice|once|twice    (in the test's folder,
#                                                  with big.fa; $VEMO is the program)
# tty-*: on a pseudo-terminal, with Ctrl-C typed as a terminal user would;
# once, twice: off a terminal, with SIGINT, then SIGTERM. The first signal
# comes while the program waits on a slow input, the second (tty-twice,
# twice) once the compressor has compressed everything and waits.
# Writes `status`, `err` (off a terminal) or `screen` (what the terminal
# showed), and `left`: the stand-in's processes still running afterwards.
set -u
. "$(dirname "$0")/wait_for_input.sh"
mode=$1
rm -f slow.fa go xz.pid xz.done
mkdir -p bin
cat > bin/xz <<'STANDIN'
#!/bin/sh
echo $$ > xz.pid
/usr/bin/xz "$@" || exit $?
: > xz.done
until [ -e go ]; do sleep 0.05; done
STANDIN
chmod +x bin/xz
PATH=$PWD/bin:$PATH
export PATH
mkfifo slow.fa
# A writer that keeps the FIFO open and silent for as long as the test needs.
{ printf '>s1\nCCCCGGGG\n'; sleep 120; } > slow.fa &
writer=$!

# Waits until the file $1 exists (for at most 30 seconds).
await() {
  i=0
  until [ -e "$1" ]; do
    i=$((i + 1)); [ $i -gt 3000 ] && return 1
    sleep 0.01
  done
}
# Until the program has read big.fa and waits on the slow input, its
# compressor started.
await_waiting() {
  await xz.pid
  wait_until_reading $1 'slow\.fa$'
  sleep 0.3
}

case $mode in
  tty-*)
    # What is typed: Ctrl-C, then once the program said it is finishing,
    # Ctrl-C again or the stand-in's leave to end.
    {
      await vemo.pid && await_waiting "$(cat vemo.pid)"
      printf '\003'
      i=0
      until grep -q 'finishing' screen 2>/dev/null; do
        i=$((i + 1)); [ $i -gt 3000 ] && break
        sleep 0.01
      done
      await xz.done
      if [ "$mode" = tty-twice ]; then printf '\003'; else : > go; fi
      # The terminal stays open until the program has ended.
      i=0
      while [ -e "/proc/$(cat vemo.pid)" ] && [ $i -lt 3000 ]; do i=$((i + 1)); sleep 0.01; done
    } | script -qfec 'echo $$ > vemo.pid; exec "$VEMO" -o out.fa.xz big.fa slow.fa' /dev/null > screen
    echo $? > status
    ;;
  *)
    # A process group of its own and the default SIGINT, as a terminal's
    # job has (a shell without job control ignores it in background jobs).
    python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.setpgid(0, 0); os.execvp(sys.argv[1], sys.argv[1:])' "$VEMO" -o out.fa.xz big.fa slow.fa 2>err &
    pid=$!
    await_waiting $pid
    kill -INT $pid
    await xz.done
    if [ "$mode" = twice ]; then kill -TERM $pid; else : > go; fi
    wait $pid
    echo $? > status
    ;;
esac
: > left
for proc in /proc/[0-9]*; do
  [ "$(cat "$proc/comm" 2>/dev/null)" = xz ] || continue
  case $(cut -d' ' -f3 "$proc/stat" 2>/dev/null) in Z | X | '') continue ;; esac
  [ "$(readlink "$proc/cwd")" = "$PWD" ] || continue
  echo "${proc#/proc/}" >> left
  kill -9 "${proc#/proc/}" 2>/dev/null
done
: > go
kill $writer 2>/dev/null
exit 0
