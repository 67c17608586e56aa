#!/bin/sh
# Prints, after a ctest run, each skipped test with the reason it gave, which
# ctest itself only marks "Skipped". Reads ctest's log of that run in the
# folder $1: while the run is still ending, ctest writes it under a .tmp name.
log="$1/LastTest.log.tmp"
[ -r "$log" ] || log="$1/LastTest.log"
[ -r "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); sub(/  # .*/, "", name) }
  /: Skipped$/ { reading = 1; reason = ""; next }
  /^\[  SKIPPED \] / {
    if (reading) print "Skipped " name ": " (reason == "" ? "(no reason given)" : reason)
    reading = 0
    next
  }
  reading && $0 != "" { reason = reason (reason == "" ? "" : " ") $0 }
' "$log"
exit 0
