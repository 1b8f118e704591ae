#!/bin/sh
# with_accessibility_bus.sh PROGRAM [ARG...]: runs PROGRAM on an X server and an accessibility
# bus of its own, as a desktop with a screen reader has them: Xvfb, a session bus, and the
# accessibility bus launched on it. PROGRAM starts once the bus launcher holds its name on the
# session bus. Everything it starts is stopped when PROGRAM ends; PROGRAM's exit status is the
# script's.
#
# Xvfb runs with -noreset: by default it resets whenever its last client leaves, and the bus
# launcher is such a client (it connects to put the bus's address on the root window and goes).
# A reset clears the root window's properties, and a client connecting while it runs, PROGRAM
# starting beside the launcher, is turned away ("could not connect to display"). A desktop's X
# server, which always has clients, never resets either.
set -eu
exec xvfb-run --auto-servernum --server-args="-nolisten tcp -noreset" \
  dbus-run-session -- sh -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    status=0
    if gdbus wait --session --timeout 20 org.a11y.Bus; then
      "$@" || status=$?
    else
      echo "with_accessibility_bus.sh: the accessibility bus launcher did not start" >&2
      status=1
    fi
    kill "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
    exit "$status"' sh "$@"
