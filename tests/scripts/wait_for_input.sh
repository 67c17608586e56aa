# Sourced by the signal scripts: wait_until_reading PID PATTERN returns once
# process PID holds a descriptor whose target matches PATTERN (the slow input
# it waits on), or after 30 s.
wait_until_reading() {
  local i=0
  until ls -l "/proc/$1/fd" 2>/dev/null | grep -q "$2"; do
    i=$((i + 1)); [ $i -gt 3000 ] && break
    sleep 0.01
  done
}
