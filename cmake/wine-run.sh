#!/bin/bash
# Runs a Windows program under Wine's 64-bit loader, which Debian keeps off
# PATH, with address randomization off. Debian's Wine has no preloader to hold
# the addresses Wine needs, and the kernel starts the heap of Wine's loader
# (a program fixed at 0x7d000000) anywhere in the gigabyte above it: now and
# then on the page of the shared user data at 0x7ffe0000, and the program then
# ends at its start with status 1 and nothing said ("failed to map the shared
# user data" is an error message, which WINEDEBUG=-all mutes), or, as a child,
# fails its parent's CreateProcess with "Internal error". The programs a
# Windows program starts inherit the setting. Where the system refuses it
# (some containers' filters do), programs run as before.
#
# The program's output reaches the caller through a pipe of this script's,
# closed a few seconds after the program ended: a helper that Wine leaves
# running (the console host of a killed child) would otherwise hold the
# caller's pipe, and ctest would wait for it until its time-out.
#
# A run that Wine itself broke (its client lost the wineserver, which happens
# now and then on a loaded machine) is run once more; any failure of the
# program's own is passed on as it is.
wine=(/usr/lib/wine/wine64)
norandom=(setarch "$(uname -m)" --addr-no-randomize)
if "${norandom[@]}" true 2>/dev/null; then wine=("${norandom[@]}" "${wine[@]}"); fi
err=$(mktemp "${TMPDIR:-/tmp}/tolm-wine-XXXXXX")
trap 'rm -f "$err"' EXIT

# run ARGS...: one run; its status. The output passes through two readers of
# our own; should something the program left behind keep their pipes open,
# they are stopped a few seconds after the program ended.
run() {
  local pipes status timer ended
  pipes=$(mktemp -d "${TMPDIR:-/tmp}/tolm-wine-XXXXXX")
  mkfifo "$pipes/out" "$pipes/err"
  cat <"$pipes/out" &
  local outPid=$!
  tee "$err" <"$pipes/err" >&2 &
  local errPid=$!
  "${wine[@]}" "$@" >"$pipes/out" 2>"$pipes/err"
  status=$?
  rm -rf "$pipes"
  sleep 5 </dev/null >/dev/null 2>&1 &
  timer=$!
  # Only what has not ended is waited for or stopped: an ended one's pid may
  # already be another process's.
  local left=("$outPid" "$errPid")
  while [ "${#left[@]}" -gt 0 ]; do
    wait -n -p ended "${left[@]}" "$timer"
    if [ "$ended" = "$timer" ]; then
      kill "${left[@]}" 2>/dev/null
      wait "${left[@]}" 2>/dev/null
      return "$status"
    fi
    if [ "$ended" = "${left[0]}" ]; then left=("${left[@]:1}"); else left=("${left[0]}"); fi
  done
  # At once: a timer stopped before it ran sleep would run the shell's trap.
  kill -KILL "$timer" 2>/dev/null
  wait "$timer" 2>/dev/null
  return "$status"
}

run "$@"
status=$?
if [ "$status" -ne 0 ] && grep -q '^wine client error:' "$err"; then
  echo "wine-run: Wine broke this run (status $status); running it once more" >&2
  run "$@"
  status=$?
fi
exit "$status"
