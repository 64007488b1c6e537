#!/usr/bin/env bash
# Installs the build tree into a staging folder and checks what a distribution checks: the
# desktop entry (desktop-file-validate, no hints), the AppStream metainfo (appstreamcli
# validate), the man page (man --warnings) and that it names every option of --help, and
# that the entry's program and icon are there.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cmake --install "$build" --prefix "$stage/usr" >/dev/null
share="$stage/usr/share"
entry="$share/applications/org.sectorix.Sectorix.desktop"
metainfo="$share/metainfo/org.sectorix.Sectorix.metainfo.xml"
manual="$share/man/man1/sectorix.1"

hints=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $hints"
[ -z "$hints" ] || fail "desktop-file-validate: $hints"
appstreamcli validate --no-net "$metainfo" >/dev/null 2>&1 \
  || fail "appstreamcli validate: $(appstreamcli validate --no-net "$metainfo" 2>&1)"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null) || fail "man: $warnings"
[ -z "$warnings" ] || fail "man --warnings: $warnings"

# The metainfo's release is the version the program prints.
version=$("$stage/usr/bin/sectorix" --version | head -1 | awk '{print $NF}')
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q "\"Sectorix $version\"" "$manual" || fail "the man page is not of version $version"

# Every option of the help text is in the man page.
options=$("$stage/usr/bin/sectorix" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
page=$(sed 's/\\-/-/g' "$manual")
for option in $options; do
  grep -qF -- "$option" <<<"$page" || fail "the man page lacks $option"
done

exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$stage/usr/bin/$exec_line" ] || fail "Exec=$exec_line is not installed in bin"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 16 24 32 48 64 128 256; do
  [ -f "$share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "no ${size}x${size} icon $icon.png"
done
for document in README.md LICENSE; do
  [ -f "$share/doc/sectorix/$document" ] || fail "no $document in share/doc/sectorix"
done
exit $status
