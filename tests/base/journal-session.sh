#!/usr/bin/env bash
# Runs a command beside a systemd-journald of its own, then prints the records that name
# IDENT as JSON, one a line. The journald runs in a private mount namespace with an empty
# /run and a journal in memory; the machine's own journal and log sockets stay untouched.
#
#   journal-session.sh IDENT COMMAND [ARGUMENT...]
#
# Exits with the command's status, or 77 with the reason on standard error when such a
# session cannot run here.
set -euo pipefail

skip() { echo "journal session: $*" >&2; exit 77; }
journald=/usr/lib/systemd/systemd-journald

if [ -z "${SECTORIX_JOURNAL_SESSION:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (it starts systemd-journald)"
  [ -x "$journald" ] || skip "systemd-journald is missing ($journald)"
  command -v journalctl >/dev/null || skip "journalctl is missing"
  command -v unshare >/dev/null || skip "unshare (util-linux) is missing"
  export SECTORIX_JOURNAL_SESSION=1
  exec unshare --mount --propagation private "$0" "$@" || skip "no private mount namespace here"
fi

ident=$1
shift
mount -t tmpfs -o mode=755 sectorix-run /run || skip "cannot mount a tmpfs on /run"
mkdir -p /run/systemd/journal /run/log/journal
if [ -d /var/log/journal ]; then
  mount -t tmpfs sectorix-journal /var/log/journal || skip "cannot hide /var/log/journal"
fi

"$journald" >/run/journald.log 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -S /run/systemd/journal/socket ] && break
  sleep 0.1
done
[ -S /run/systemd/journal/socket ] || skip "systemd-journald did not start: $(tail -3 /run/journald.log)"

status=0
"$@" || status=$?
journalctl --sync 2>/dev/null || sleep 1
journalctl --no-pager -o json -t "$ident"
exit $status
