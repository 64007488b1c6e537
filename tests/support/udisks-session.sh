#!/usr/bin/env bash
# Runs a command beside a udisks2 of its own: a private mount namespace with an empty /run,
# a system bus there (/run/dbus/system_bus_socket, where sd-bus looks), polkitd with one
# rule, and udisksd, which sees only the devices named here. The machine's own bus, polkit
# rules and udev data stay untouched.
#
#   udisks-session.sh [--no-udisks] DEVICE... -- COMMAND [ARGUMENT...]
#
# polkit grants the udisks2 device opens to the user "nobody", wants an administrator's
# authentication for "bin" (which no agent of the session can ask for) and refuses them to
# every other user. With --no-udisks only the bus runs. Exits with the command's status, or 77
# with the reason on standard error when such a session cannot run here.
set -euo pipefail

skip() { echo "udisks session: $*" >&2; exit 77; }

if [ -z "${SECTORIX_UDISKS_SESSION:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (it starts udisksd and polkitd)"
  command -v unshare >/dev/null || skip "unshare (util-linux) is missing"
  export SECTORIX_UDISKS_SESSION=1
  exec unshare --mount --propagation private "$0" "$@" || skip "no private mount namespace here"
fi

start_udisks=1
devices=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-udisks) start_udisks=0 ;;
    --) shift; break ;;
    *) devices+=("$1") ;;
  esac
  shift
done

dbus_daemon=$(command -v dbus-daemon) || skip "dbus-daemon is missing"
polkitd=/usr/lib/polkit-1/polkitd
udisksd=/usr/libexec/udisks2/udisksd
if [ $start_udisks -eq 1 ]; then
  [ -x "$polkitd" ] || skip "polkitd is missing ($polkitd)"
  [ -x "$udisksd" ] || skip "udisksd is missing ($udisksd)"
fi

mount -t tmpfs -o mode=755 sectorix-run /run || skip "cannot mount a tmpfs on /run"
mkdir -p /run/dbus /run/udev/data /run/udisks2
# udisksd takes the block devices that udev has initialised: a record for each device named.
for device in "${devices[@]}"; do
  [ -b "$device" ] || skip "$device is not a block device"
  printf 'I:1\n' > "/run/udev/data/b$(( 0x$(stat -c %t "$device") )):$(( 0x$(stat -c %T "$device") ))"
done
for rules in /etc/polkit-1/rules.d /usr/share/polkit-1/rules.d; do
  [ -d "$rules" ] && mount -t tmpfs -o mode=755 sectorix-polkit "$rules"
done
mkdir -p /etc/polkit-1/rules.d
cat > /etc/polkit-1/rules.d/50-sectorix-test.rules <<'RULES'
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.freedesktop.udisks2.open-device") != 0)
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "nobody")
        return polkit.Result.YES;
    return subject.user == "bin" ? polkit.Result.AUTH_ADMIN : polkit.Result.NO;
});
RULES

cat > /run/dbus/bus.conf <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
"$dbus_daemon" --config-file=/run/dbus/bus.conf --nofork --nopidfile 2>/dev/null &
pids+=($!)

# Waits until `name` has an owner on the bus (up to 10 s).
wait_for() {
  for _ in $(seq 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        "string:$1" 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
wait_for org.freedesktop.DBus || skip "the private system bus did not start"

if [ $start_udisks -eq 1 ]; then
  "$polkitd" --no-debug >/run/polkitd.log 2>&1 &
  pids+=($!)
  wait_for org.freedesktop.PolicyKit1 || skip "polkitd did not start: $(tail -3 /run/polkitd.log)"
  "$udisksd" --no-sigint --disable-modules >/run/udisksd.log 2>&1 &
  pids+=($!)
  wait_for org.freedesktop.UDisks2 || skip "udisksd did not start: $(tail -3 /run/udisksd.log)"
fi

status=0
"$@" || status=$?
exit $status
