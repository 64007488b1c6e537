#!/usr/bin/env bash
# run-session.sh PROGRAM [ARGUMENT ...]
#
# What a screen reader sees of Sectorix: starts a virtual X display with a window manager
# (Xvfb, openbox) and the accessibility bus in a D-Bus session of its own, then runs every
# check of check_*.py beside this script against PROGRAM [ARGUMENT ...] (see harness.py).
# An ARGUMENT NAME.gz (a disk image) is unpacked into the session's own folder first, so
# that the program opens only a copy of it. Exits 77, with the reason on standard error,
# when a part of that session cannot run here.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "SKIP: $*" >&2; exit 77; }

[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGUMENT ...]" >&2; exit 2; }
# Debian's python3 holds pyatspi (python3-pyatspi), whatever python3 comes first in PATH.
python=/usr/bin/python3
for tool in Xvfb openbox dbus-run-session; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages xvfb, openbox, dbus-bin)"
done
[ -x "$python" ] && "$python" -c 'import pyatspi' 2>/dev/null || skip "pyatspi is not installed (package python3-pyatspi)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "the accessibility bus is not installed (package at-spi2-core)"

if [ "${SECTORIX_ATSPI_SESSION:-}" != inside ]; then
  SECTORIX_ATSPI_SESSION=inside exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number of its own: Xvfb picks a free one and writes it to the pipe.
mkfifo "$work/display"
exec {displayfd}<>"$work/display"
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$displayfd" number || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$number"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# The accessibility bus, and the switch that makes Qt talk to it without a desktop's setting.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

command=()
for argument in "$@"; do
  if [[ "$argument" == *.gz ]]; then
    copy="$work/$(basename "${argument%.gz}")"
    gzip -dc "$argument" >"$copy" || exit 1
    argument=$copy
  fi
  command+=("$argument")
done
"$python" "$here/harness.py" "${command[@]}"
