#!/bin/sh
# with_accessibility_bus.sh PROGRAM [ARG...]: runs PROGRAM on an X server and an accessibility
# bus of its own, as a desktop with a screen reader has them: Xvfb, a session bus, and the
# accessibility bus launched on it. Everything it starts is stopped when PROGRAM ends; PROGRAM's
# exit status is the script's.
set -eu
exec xvfb-run --auto-servernum --server-args="-nolisten tcp" \
  dbus-run-session -- sh -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    status=0
    "$@" || status=$?
    kill "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
    exit "$status"' sh "$@"
