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

# run ARGS...: one run; its status.
run() {
  local out errs status watch
  exec {out}> >(exec cat)
  local outPid=$!
  exec {errs}> >(exec tee "$err" >&2)
  local errPid=$!
  "${wine[@]}" "$@" >&"$out" 2>&"$errs" {out}>&- {errs}>&-
  status=$?
  exec {out}>&- {errs}>&-
  { sleep 5 && kill "$outPid" "$errPid"; } </dev/null >/dev/null 2>&1 &
  watch=$!
  wait "$outPid" "$errPid" 2>/dev/null
  kill "$watch" 2>/dev/null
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
