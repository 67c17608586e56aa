#!/bin/sh
# Makes the FIFO $1 and writes into it, in the background, 6,000 records,
# then after a second and a half two more, so that a run reading it lasts
# long enough to show its progress.
#   sh slow_input.sh NAME
mkfifo "$1" && {
  {
    i=0
    while [ $i -lt 3000 ]; do
      echo ">r$i"; echo "ACGT$i"; echo ">d$i"; echo ACGT
      i=$((i + 1))
    done
    sleep 1.5
    echo '>last'; echo TTTT
  } > "$1" &
}
