#!/usr/bin/env bash
# Builds the demo disk image demo-disk.img and its compressed copy demo-disk.img.gz.
#
#   samples/make-demo-image.sh [OUTPUT_DIR]      (default: the folder of this script)
#
# A 32 MiB disk with an MBR table: partition 1 NTFS (type 0x07, 16 MiB from sector 2048),
# partition 2 FAT16 (type 0x06, the rest). Each volume is formatted by its real formatter as
# a separate file, filled with the ntfs-3g tools or mtools, then copied into the disk at its
# partition offset. Needs no root, mounts nothing and uses no loop device. Writes only
# inside OUTPUT_DIR; running it again rebuilds both files from scratch.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out_dir=${1:-$script_dir}

die() { echo "make-demo-image.sh: $*" >&2; exit 1; }

for tool in sfdisk mkntfs ntfscp ntfsinfo ntfsls mkfs.fat mcopy mmd mdir blkid python3 iconv md5sum gzip truncate dd; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null 2>&1 ||
    die "'$tool' is missing (Debian packages: fdisk ntfs-3g dosfstools mtools util-linux python3 gzip)"
done
export PATH=$PATH:/usr/sbin:/sbin

# Fixed names, times and code page, so that the result depends on the inputs only as far
# as the formatters allow.
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
export SOURCE_DATE_EPOCH=1768471200           # 2026-01-15 10:00 UTC, used by mtools
content_date=@$SOURCE_DATE_EPOCH

readonly sector=512
readonly disk_sectors=65536                   # 32 MiB
readonly ntfs_start=2048 ntfs_sectors=32768   # 16 MiB
readonly fat_start=$((ntfs_start + ntfs_sectors))
readonly fat_sectors=$((disk_sectors - fat_start))
readonly disk_id=0x5ec7d15c
# mkntfs draws the volume serial from the clock and has no option to set it: the script
# writes this one into the boot sector and its backup afterwards (the boot sector checksum
# field is not used by NTFS, so nothing else changes).
readonly ntfs_serial=0123456789ABCDEF
readonly fat_serial=1234ABCD

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
work=$(mktemp -d "$out_dir/.demo-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {  # run CMD...: quiet on success, the command's output and a clear error otherwise
  local log
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" >&2
    die "failed: $*"
  fi
}

# --- libntfs-3g helper: what the ntfs-3g command-line tools cannot do without a mount ---
# "mkdir VOLUME PATH..."  creates directories (the parent must exist);
# "dosname VOLUME LIST"   gives files 8.3 names, LIST holding "PATH<TAB>SHORTNAME" lines,
#                         the way Windows keeps a short name beside a long one.
# ntfs_mount here only opens the volume file through the library; nothing is mounted.
ntfs_lib() {
  python3 - "$@" <<'PY'
import ctypes, ctypes.util, os, sys

name = ctypes.util.find_library("ntfs-3g")
if not name:
    sys.exit("libntfs-3g not found (Debian package libntfs-3g89)")
lib = ctypes.CDLL(name, use_errno=True)
vp = ctypes.c_void_p
lib.ntfs_mount.restype = vp
lib.ntfs_mount.argtypes = [ctypes.c_char_p, ctypes.c_ulong]
lib.ntfs_umount.argtypes = [vp, ctypes.c_int]
lib.ntfs_pathname_to_inode.restype = vp
lib.ntfs_pathname_to_inode.argtypes = [vp, vp, ctypes.c_char_p]
lib.ntfs_create.restype = vp
lib.ntfs_create.argtypes = [vp, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint8, ctypes.c_uint64]
lib.ntfs_inode_close.argtypes = [vp]
lib.ntfs_set_ntfs_dos_name.argtypes = [vp, vp, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]

def fail(what):
    err = ctypes.get_errno()
    sys.exit(f"{what}: {os.strerror(err) if err else 'failed'}")

def inode(vol, path):
    ni = lib.ntfs_pathname_to_inode(vol, None, path.encode())
    if not ni:
        fail(f"cannot find {path}")
    return ni

def mkdir(vol, path):
    parent, leaf = os.path.split(path.rstrip("/"))
    dir_ni = inode(vol, parent or "/")
    name = leaf.encode("utf-16-le")
    ni = lib.ntfs_create(dir_ni, 0, name, len(name) // 2, 0o040000)
    if not ni:
        fail(f"cannot create {path}")
    if lib.ntfs_inode_close(ni) or lib.ntfs_inode_close(dir_ni):
        fail(f"cannot write {path}")

def dosname(vol, path, short):
    # The file first: opening it opens and closes its directory, which the library then
    # keeps in its cache of closed inodes; opening the directory afterwards takes that
    # same instance back, so the two stay coherent while the names change.
    ni = inode(vol, path)
    dir_ni = inode(vol, os.path.dirname(path) or "/")
    value = short.encode()
    # closes both inodes, whatever the outcome
    if lib.ntfs_set_ntfs_dos_name(ni, dir_ni, value, len(value), 0):
        fail(f"cannot give {path} the short name {short}")

command, volume, args = sys.argv[1], sys.argv[2], sys.argv[3:]
vol = lib.ntfs_mount(volume.encode(), 0)
if not vol:
    fail(f"cannot open {volume}")
if command == "mkdir":
    for path in args:
        mkdir(vol, path)
elif command == "dosname":
    with open(args[0], encoding="utf-8") as lines:
        for line in lines:
            path, short = line.rstrip("\n").split("\t")
            dosname(vol, path, short)
else:
    sys.exit(f"unknown command {command}")
if lib.ntfs_umount(vol, 0):
    fail(f"cannot close {volume}")
PY
}

# --- the files ---------------------------------------------------------------------------
src=$work/files
mkdir -p "$src/ntfs/Archives" "$src/fat/DOCS"
needle="SECTORIX DEMO NEEDLE"

cat >"$src/ntfs/README.TXT" <<'EOF'
DEMO-NTFS - volume de demonstration de Sectorix
================================================

Ce volume NTFS a ete cree par samples/make-demo-image.sh avec mkntfs et ntfscp.

Contenu :
  README.TXT                               ce fichier (nom court 8.3)
  Rapport annuel de maintenance 2026.txt   nom long, donnees non residentes
  Journal de bord.txt                      journal de 40 Ko contenant la phrase a chercher
  Aiguille UTF-16.txt                      la meme phrase en UTF-16LE
  Ελληνικά.txt, Привет.txt, 日本語のファイル.txt, Été déjà.txt
                                           noms non latins et accentues
  Archives\                                80 factures : index de repertoire en INDX
EOF

{
  echo "Rapport annuel de maintenance 2026"
  echo "=================================="
  echo
  for quarter in 1 2 3 4; do
    echo "Trimestre $quarter"
    echo "-----------"
    for item in "Verification des disques" "Sauvegarde des serveurs" \
                "Mise a jour des postes" "Controle des onduleurs" "Inventaire du materiel"; do
      echo "  - $item : effectue, aucune anomalie relevee au trimestre $quarter."
    done
    echo
  done
  echo "Conclusion : le parc est en bon etat. Prochaine revue en janvier 2027."
} >"$src/ntfs/Rapport annuel de maintenance 2026.txt"

{
  for line in $(seq 1 400); do
    printf 'Entree %04d : controle de routine, secteur %06d lu sans erreur.\n' "$line" $((line * 97))
    if [ "$line" -eq 233 ]; then
      echo "Remarque : $needle - trouvee au milieu du journal."
    fi
  done
} >"$src/ntfs/Journal de bord.txt"

printf '\xff\xfe' >"$src/ntfs/Aiguille UTF-16.txt"
printf 'Texte en UTF-16LE : %s.\r\n' "$needle" | iconv -f UTF-8 -t UTF-16LE >>"$src/ntfs/Aiguille UTF-16.txt"

printf 'Καλημέρα! Αυτό είναι ένα αρχείο με ελληνικό όνομα.\n' >"$src/ntfs/Ελληνικά.txt"
printf 'Привет! Это файл с кириллическим именем.\n' >"$src/ntfs/Привет.txt"
printf 'こんにちは。これは日本語の名前のファイルです。\n' >"$src/ntfs/日本語のファイル.txt"
printf 'Été comme hiver, déjà prêt : un nom accentué.\n' >"$src/ntfs/Été déjà.txt"

for n in $(seq 1 80); do
  printf 'Facture 2025-%03d\r\nClient : %03d\r\nMontant : %d,%02d EUR\r\nReglee.\r\n' \
    "$n" $((n * 7 % 100)) $((n * 37 % 900 + 100)) $((n * 13 % 100)) \
    >"$src/ntfs/Archives/Facture 2025-$(printf %03d "$n").txt"
done

crlf() { sed 's/$/\r/'; }
crlf >"$src/fat/README.TXT" <<'EOF'
DEMO-FAT - volume FAT16 de demonstration de Sectorix.
Cree par samples/make-demo-image.sh avec mkfs.fat et mtools.
EOF
crlf >"$src/fat/NOTES.TXT" <<EOF
Notes
- Le volume NTFS de ce disque contient un repertoire Archives de 80 fichiers.
- Phrase a chercher : $needle (aussi dans Journal de bord.txt sur NTFS).
EOF
crlf >"$src/fat/Lettre à Élodie.txt" <<'EOF'
Chère Élodie,

Voici un fichier au nom long, avec des accents : l'entrée de répertoire FAT
porte un nom court 8.3 et des entrées de nom long en UTF-16.

À bientôt !
EOF
crlf >"$src/fat/DOCS/PLAN.TXT" <<'EOF'
1. Lire le secteur de demarrage
2. Suivre la chaine de clusters
3. Comparer les deux FAT
EOF
crlf >"$src/fat/DOCS/Liste des courses.txt" <<'EOF'
pain, lait, cafe, piles pour la souris
EOF
for n in $(seq 1 200); do printf 'Article %03d  reference REF-%05d  stock %3d\r\n' "$n" $((n * 131)) $((n % 50)); done \
  >"$src/fat/DOCS/CATALOG.TXT"

find "$src" -exec touch -h -d "$content_date" {} +

# Short names, as Windows would have given them (the ones past the fourth collision
# carry a hash, like Windows does).
dos_list=$work/dosnames.txt
{
  printf '/Rapport annuel de maintenance 2026.txt\tRAPPOR~1.TXT\n'
  printf '/README.TXT\tREADME.TXT\n'
  printf '/Journal de bord.txt\tJOURNA~1.TXT\n'
  printf '/Aiguille UTF-16.txt\tAIGUIL~1.TXT\n'
  printf '/Ελληνικά.txt\t9A2F~1.TXT\n'
  printf '/Привет.txt\tD41E~1.TXT\n'
  printf '/日本語のファイル.txt\t7B2C~1.TXT\n'
  printf '/Été déjà.txt\tETEDEJ~1.TXT\n'
  for n in $(seq 1 80); do
    name=$(printf 'Facture 2025-%03d.txt' "$n")
    if [ "$n" -le 4 ]; then
      short="FACTUR~$n.TXT"
    else
      short="FA$(printf %s "$name" | md5sum | cut -c1-4 | tr a-f A-F)~1.TXT"
    fi
    printf '/Archives/%s\t%s\n' "$name" "$short"
  done
} >"$dos_list"

# --- NTFS volume -------------------------------------------------------------------------
ntfs_img=$work/ntfs.img
truncate -s $((ntfs_sectors * sector)) "$ntfs_img"
run mkntfs -F -Q -q -L DEMO-NTFS -s $sector -p $ntfs_start -H 64 -S 32 "$ntfs_img"

set_ntfs_serial() {  # the serial sits at 0x48 of the boot sector and of its copy in the last sector
  local image=$1 serial=$2 bytes="" i
  for i in 14 12 10 8 6 4 2 0; do bytes+="\\x${serial:$i:2}"; done
  local at
  for at in 0 $(( $(stat -c %s "$image") - sector )); do
    [ "$(dd if="$image" bs=1 skip=$((at + 3)) count=8 status=none)" = "NTFS    " ] ||
      die "no NTFS boot sector at byte $at of $image"
    printf %b "$bytes" | dd of="$image" bs=1 seek=$((at + 0x48)) conv=notrunc status=none
  done
}
set_ntfs_serial "$ntfs_img" "$ntfs_serial"

run ntfs_lib mkdir "$ntfs_img" /Archives
(
  cd "$src/ntfs"
  find . -type f | LC_ALL=C sort | while IFS= read -r file; do
    run ntfscp -q -t "$ntfs_img" "$file" "${file#./}"
  done
)
run ntfs_lib dosname "$ntfs_img" "$dos_list"

ntfs_files=$(ntfsls -R "$ntfs_img" 2>/dev/null | grep -c '\.txt$\|\.TXT$' || true)
[ "$ntfs_files" -eq $((8 + 80)) ] || die "NTFS volume holds $ntfs_files files, 88 expected"
archives_info=$(ntfsinfo -F /Archives "$ntfs_img" 2>/dev/null) || die "ntfsinfo cannot read /Archives"
grep -q 'INDEX_ALLOCATION' <<<"$archives_info" || die "the Archives index has no index records"

# --- FAT volume --------------------------------------------------------------------------
fat_img=$work/fat.img
truncate -s $((fat_sectors * sector)) "$fat_img"
run mkfs.fat -F 16 -n DEMO-FAT -i $fat_serial --invariant -S $sector -h $fat_start -g 64/32 "$fat_img"
run mmd -i "$fat_img" ::/DOCS
for file in "README.TXT" "NOTES.TXT" "Lettre à Élodie.txt" \
            "DOCS/PLAN.TXT" "DOCS/Liste des courses.txt" "DOCS/CATALOG.TXT"; do
  run mcopy -m -i "$fat_img" "$src/fat/$file" "::/$file"
done

# --- the disk ----------------------------------------------------------------------------
disk=$work/demo-disk.img
truncate -s $((disk_sectors * sector)) "$disk"
run sfdisk --quiet --no-reread --no-tell-kernel "$disk" <<EOF
label: dos
label-id: $disk_id
unit: sectors
sector-size: $sector

start=$ntfs_start, size=$ntfs_sectors, type=7, bootable
start=$fat_start, size=$fat_sectors, type=6
EOF
dd if="$ntfs_img" of="$disk" bs=$sector seek=$ntfs_start conv=notrunc,sparse status=none
dd if="$fat_img" of="$disk" bs=$sector seek=$fat_start conv=notrunc,sparse status=none

[ "$(blkid -p -O $((ntfs_start * sector)) -s TYPE -o value "$disk")" = ntfs ] || die "no NTFS at partition 1"
[ "$(blkid -p -O $((fat_start * sector)) -s TYPE -o value "$disk")" = vfat ] || die "no FAT at partition 2"
mdir -i "$disk@@$((fat_start * sector))" ::/DOCS >/dev/null 2>&1 || die "mtools cannot read partition 2"

mv -f "$disk" "$out_dir/demo-disk.img"
gzip -9 -n -c "$out_dir/demo-disk.img" >"$work/demo-disk.img.gz"
mv -f "$work/demo-disk.img.gz" "$out_dir/demo-disk.img.gz"

# --- summary -----------------------------------------------------------------------------
image=$out_dir/demo-disk.img
sfdisk -l "$image"
echo
for part in 1:$ntfs_start 2:$fat_start; do
  offset=$((${part#*:} * sector))
  printf 'partition %s at byte %s: ' "${part%%:*}" "$offset"
  blkid -p -O "$offset" "$image" | sed "s|^$image: ||"
done
echo
echo "NTFS: $ntfs_files files, Archives index in INDX records; FAT: 6 files in / and /DOCS"
echo "$(stat -c %s "$out_dir/demo-disk.img.gz") bytes: $out_dir/demo-disk.img.gz"
