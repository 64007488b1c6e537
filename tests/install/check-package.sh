#!/usr/bin/env bash
# Builds the Debian package from a copy of the sources (dpkg-buildpackage -us -uc -b, so the
# packages land in a temporary folder, not beside the sources) and checks it with lintian:
# no error and no warning. A package build takes minutes, so the test suite skips it (77)
# unless SECTORIX_PACKAGE_TEST=1; it skips too when dpkg-buildpackage, debhelper or lintian
# is missing.
#   SECTORIX_PACKAGE_TEST=1 check-package.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
skip() { echo "SKIP: $*" >&2; exit 77; }

[ "${SECTORIX_PACKAGE_TEST:-}" = 1 ] || skip "a package build takes minutes: run it with SECTORIX_PACKAGE_TEST=1"
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages dpkg-dev, debhelper, lintian)"
done
dpkg-checkbuilddeps "$source_dir/debian/control" 2>/dev/null \
  || skip "$(dpkg-checkbuilddeps "$source_dir/debian/control" 2>&1)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The sources without build trees or version control.
mkdir "$work/sectorix"
tar -C "$source_dir" --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
  --exclude=./debian/.debhelper --exclude=./debian/sectorix -cf - . | tar -C "$work/sectorix" -xf -

if ! (cd "$work/sectorix" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  echo "FAIL: dpkg-buildpackage" >&2
  exit 1
fi
status=0
for package in sectorix sectorix-dbgsym; do
  ls "$work"/${package}_*.deb >/dev/null 2>&1 || { echo "FAIL: no $package package" >&2; status=1; }
done
# lintian exits non-zero on errors; warnings count as failures here too.
tags=$(lintian --fail-on error,warning "$work"/sectorix_*.changes 2>&1) || { echo "FAIL: lintian: $tags" >&2; status=1; }
[ -z "$tags" ] || echo "$tags"
exit $status
