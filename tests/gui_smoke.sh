#!/usr/bin/env bash
# Starts the real program on a virtual X display, waits for the main window
# after the splash, saves a screenshot and closes the program as a user would.
#   gui_smoke.sh PROGRAM X11_TOOL SCREENSHOT
set -u
program=$1 tool=$2 shot=$3
title="Quillon Photo Repair Advanced"

if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run is not installed: skipping"
    exit 77
fi

if [ -z "${QUILLON_SMOKE_INSIDE_XVFB:-}" ]; then
    QUILLON_SMOKE_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

unset QT_QPA_PLATFORM
"$program" &
pid=$!
status=0
if "$tool" wait "$title" 30; then
    sleep 1
    "$tool" shot "$shot" && echo "screenshot: $shot"
    "$tool" close "$title"
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the program did not close"
        kill "$pid"
        status=1
    fi
else
    status=1
    kill "$pid" 2>/dev/null
fi
wait "$pid"
code=$?
[ $status -eq 0 ] && [ $code -ne 0 ] && { echo "the program exited with $code"; status=1; }
exit $status
