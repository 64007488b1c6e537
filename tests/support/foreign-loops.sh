#!/usr/bin/env bash
# Makes the machine look busy with block devices that are not the tests': N loop devices over
# small sparse files of its own (each with an MBR table of P partitions and their nodes, as a
# real disk has), and, with --churn, one more loop device attached and detached every second,
# which takes the lowest free loop name as any other program would. The tests must pass beside
# them.
#
#   foreign-loops.sh [-n N] [-p P] [--churn] [-- COMMAND [ARGUMENT...]]     (N 12, P 1 unless given)
#
# With a command it runs the command beside the devices and exits with its status; without one
# it keeps them until it gets SIGINT or SIGTERM. On exit, and on any of those signals, it
# detaches exactly the loop devices it made (those still backed by its own files) and removes
# its folder. Needs root, losetup, partx and sfdisk.
#   tests/support/foreign-loops.sh -n 12 --churn -- make test
set -uo pipefail
export PATH=$PATH:/usr/sbin:/sbin

count=12
partitions=1
churn=0
while [ $# -gt 0 ]; do
  case "$1" in
    -n) count=${2:?-n needs a number}; shift ;;
    -p) partitions=${2:?-p needs a number}; shift ;;
    --churn) churn=1 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "foreign-loops: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
case "$count$partitions" in ''|*[!0-9]*) echo "foreign-loops: -n and -p take numbers" >&2; exit 2 ;; esac
[ "$partitions" -ge 1 ] && [ "$partitions" -le 4 ] || { echo "foreign-loops: -p takes 1 to 4" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "foreign-loops: needs root to attach loop devices" >&2; exit 2; }
for tool in losetup partx sfdisk; do
  command -v "$tool" >/dev/null || { echo "foreign-loops: '$tool' is missing (util-linux, fdisk)" >&2; exit 2; }
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/foreign-loops.XXXXXX") || exit 2
devices=()         # the loop devices made here, each over the file of the same index
files=()
churning=""        # the churn device while it is attached
churning_file="$folder/churn.img"
command_pid=""

# The device is detached only while it is still over our file: a name freed earlier may belong
# to another program by now. Its partitions go first (partx -d fails while a drive query holds
# one open, so it is tried again): a partition left behind would outlive the detach.
detach_own() {
  local device=$1 file=$2 attempt
  [ -n "$device" ] || return 0
  [ "$(losetup -n -O BACK-FILE "$device" 2>/dev/null)" = "$file" ] || return 0
  for ((attempt = 0; attempt < 20; ++attempt)); do
    compgen -G "/sys/block/${device#/dev/}/${device#/dev/}p*" >/dev/null || break
    partx -d "$device" 2>/dev/null || sleep 0.05
  done
  losetup -d "$device" 2>/dev/null
  return 0
}

cleanup() {
  trap '' INT TERM HUP
  [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null && wait "$command_pid" 2>/dev/null
  detach_own "$churning" "$churning_file"
  local n
  for n in "${!devices[@]}"; do
    detach_own "${devices[$n]}" "${files[$n]}"
  done
  rm -rf -- "$folder"
  echo "foreign-loops: detached ${#devices[@]} loop devices$([ $churn -eq 1 ] && echo ' and the churn device'), removed $folder" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A sparse 8 MiB disk image with `partitions` Linux partitions of 1 MiB from sector 2048.
make_image() {
  local table='label: dos\n' n
  for ((n = 0; n < partitions; ++n)); do table+="start=$((2048 + n * 2048)), size=2048, type=83\n"; done
  truncate -s 8M "$1" && printf "$table" | sfdisk -q "$1" >/dev/null
}

for ((n = 0; n < count; ++n)); do
  file="$folder/foreign$n.img"
  make_image "$file" || { echo "foreign-loops: cannot make $file" >&2; exit 2; }
  device=$(losetup --find --show "$file") || { echo "foreign-loops: losetup failed for $file" >&2; exit 2; }
  devices+=("$device")
  files+=("$file")
  partx -a "$device" || { echo "foreign-loops: partx -a $device failed" >&2; exit 2; }
done
make_image "$churning_file" || exit 2
echo "foreign-loops: attached ${devices[*]:-no device}$([ $churn -eq 1 ] && echo ', churning one more every second')" >&2

# One churn cycle: attached for half a second, then free for half a second. The churn device has
# no partition nodes, so that its detach never has to wait for a drive query.
churn_once() {
  churning=$(losetup --find --show "$churning_file" 2>/dev/null) || churning=""
  sleep 0.5
  detach_own "$churning" "$churning_file"
  churning=""
  sleep 0.5
}

if [ $# -gt 0 ]; then
  "$@" &
  command_pid=$!
  while kill -0 "$command_pid" 2>/dev/null; do
    if [ $churn -eq 1 ]; then churn_once; else sleep 1; fi
  done
  wait "$command_pid"
  status=$?
  command_pid=""
  exit $status
fi
while :; do
  if [ $churn -eq 1 ]; then churn_once; else sleep 1; fi
done
