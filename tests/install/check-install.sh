#!/usr/bin/env bash
# Installs the build tree into a staging folder and checks what a distribution checks: the
# desktop entry (desktop-file-validate, no hints), the AppStream metainfo (appstreamcli
# validate), the man page (man --warnings), that it names every option of --help and gives
# the exit status of each of its forms, and that the entry's program and icon are there.
# The staged tree is moved before it is checked, and the program, started from there, must
# play the about box's sound through the staged sound module (tests/app/atspi/check_sound.py):
# it keeps no path of the build or of the place it was installed to. That part exits 77 (skip)
# when the virtual display cannot run here, after every other check passed.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cmake --install "$build" --prefix "$stage/installed" --strip >/dev/null
mv "$stage/installed" "$stage/usr"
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

# The metainfo's newest release is the version the program prints.
version=$("$stage/usr/bin/sectorix" --version | head -1 | awk '{print $NF}')
newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the metainfo's newest release is $newest, not $version"
grep -q "\"Sectorix $version\"" "$manual" || fail "the man page is not of version $version"

# The metainfo rates its content, and the Debian package is of the same version.
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metainfo has no OARS content rating"
changelog_version=$(sed -n '1s/^sectorix (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
[ "$changelog_version" = "$version" ] || fail "debian/changelog is of version $changelog_version, not $version"

# No path of the build, of the sources or of the staging is kept in the installed program.
module=$(find "$stage/usr" -name 'sectorix_sound*.so' -print -quit)
[ -n "$module" ] || fail "the sound module is not installed"
for file in "$stage/usr/bin/sectorix" $module; do
  for path in "$build" "$source_dir" "$stage"; do
    ! strings "$file" | grep -qF -- "$path" || fail "$file names $path"
  done
done

# Every option of the help text is in the man page (as a whole word: --records does not
# stand for --record), and every form of its usage lines has an entry under EXIT STATUS.
help=$("$stage/usr/bin/sectorix" --help)
options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
page=$(sed 's/\\-/-/g' "$manual")
for option in $options; do
  grep -qE -- "${option}([^a-z-]|$)" <<<"$page" || fail "the man page lacks $option"
done
exit_status=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manual" 2>/dev/null | col -b \
  | sed -n '/^EXIT STATUS/,/^[A-Z]/{/^[A-Z]/!p}')
forms=$(sed -n 's/^ *\(Usage: \)\{0,1\}sectorix \(--[a-z][a-z-]*\).*/\2/p' <<<"$help" | sort -u)
[ -n "$forms" ] || fail "no form found in the usage lines of --help"
for form in $forms; do
  grep -qE -- "${form}([^a-z-]|$)" <<<"$exit_status" || fail "the man page's EXIT STATUS lacks $form"
done
grep -qF 'FILE|DEVICE' <<<"$exit_status" \
  || fail "the man page's EXIT STATUS lacks the form without a command (FILE|DEVICE)"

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
[ $status -eq 0 ] || exit $status

# The moved program finds its sound module relative to itself.
sound=0
SECTORIX_ATSPI_CHECKS=check_sound.py "$source_dir/tests/app/atspi/run-session.sh" "$stage/usr/bin/sectorix" \
  || sound=$?
case $sound in
  0) exit 0 ;;
  77) exit 77 ;;
  *) fail "the staged program did not load the staged sound module"; exit 1 ;;
esac
