#!/usr/bin/env bash
# Starts the freshly built Sectorix on the demo disk image.
set -euo pipefail
build=${1:-build}
image="$build/samples/demo-disk.img"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "No display: start 'make run' from a desktop session (or under xvfb-run)." >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Note: running as root. Desktop programs should run as a user; raw disks are" >&2
  echo "reached through the groups disk, floppy and cdrom, or udisks." >&2
fi
if [ -f "$image" ]; then
  exec "$build/sectorix" "$image"
fi
exec "$build/sectorix"
