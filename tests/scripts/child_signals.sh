#!/bin/sh
# Runs the program with a zstd input and a zstd output through a stand-in
# zstd on PATH that records the signal mask and ignored signals it started
# with (the SigBlk and SigIgn lines of /proc/PID/status).
#   child_signals.sh plain|hup-ignored|int-ignored|usr1-blocked
#     (in the test's folder, with in.fa.zst; $VEMO is the program)
# usr1-blocked starts it from python, which also leaves SIGPIPE and SIGXFSZ
# ignored. Writes `start` (what the program itself started with, as grep,
# started the same way, sees it), `decompressor`, `compressor`, `status`
# and `err`.
set -u
mode=$1
mkdir -p bin
# In perl, which leaves the signal state it starts with as it is (a shell
# changes its mask as it runs).
cat > bin/zstd <<'STANDIN'
#!/usr/bin/perl
my $role = grep($_ eq '-cd', @ARGV) ? 'decompressor' : 'compressor';
open(my $status, '<', '/proc/self/status') or die;
open(my $out, '>', $role) or die;
print $out grep(/^Sig(Blk|Ign):/, <$status>);
close($out);
exec('/usr/bin/zstd', @ARGV) or die;
STANDIN
chmod +x bin/zstd
PATH=$PWD/bin:$PATH
export PATH
# Runs "$@" as the program is started in this mode.
started() {
  case $mode in
    plain) "$@" ;;
    hup-ignored) (trap '' HUP; exec "$@") ;;
    int-ignored) (trap '' INT; exec "$@") ;;
    usr1-blocked)
      python3 -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1}); os.execvp(sys.argv[1], sys.argv[1:])' "$@" ;;
  esac
}
started grep -E '^Sig(Blk|Ign):' /proc/self/status > start
started "$VEMO" -o out.fa.zst in.fa.zst 2>err
echo $? > status
