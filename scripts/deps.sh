#!/usr/bin/env bash
# Installs the Debian packages Sectorix needs to build, run and test, when missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config python3 gzip
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-qpa-plugins libgl-dev libegl-dev
  libblkid-dev libgtest-dev libgmock-dev libbenchmark-dev
  ntfs-3g dosfstools mtools fdisk util-linux poppler-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Sectorix needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run the command again:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
