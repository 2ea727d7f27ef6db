#!/bin/bash
# Runs a Windows program under Wine's 64-bit loader, which Debian keeps off
# PATH. A run that Wine itself broke (its client lost the wineserver, which
# happens now and then on a loaded machine) is run once more; any failure of
# the program's own is passed on as it is.
wine=/usr/lib/wine/wine64
err=$(mktemp "${TMPDIR:-/tmp}/tolm-wine-XXXXXX")
trap 'rm -f "$err"' EXIT
{ "$wine" "$@" 2>&1 1>&3 3>&- | tee "$err" >&2; } 3>&1
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && grep -q '^wine client error:' "$err"; then
  echo "wine-run: Wine broke this run (status $status); running it once more" >&2
  "$wine" "$@"
  status=$?
fi
exit "$status"
