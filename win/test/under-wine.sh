#!/usr/bin/env bash
# Runs a Windows program under wine, for ctest: on the caller's X display, or on an X server of
# its own when there is none (the engine's tests open windows). The caller's WINEPREFIX is used.
# Exit status 77: wine or Xvfb is missing.
# under-wine.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
for tool in wine Xvfb; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (tools/install-deps.sh --windows)"
        exit 77
    fi
done
if [ -n "${DISPLAY:-}" ]; then
    exec wine "$@" </dev/null
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
xvfb=$!
read -r -t 30 number <"$fifo"
rm -f "$fifo"
DISPLAY=:$number wine "$@" </dev/null
status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
exit $status
