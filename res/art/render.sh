#!/bin/sh
# Renders the selector bitmaps, the about picture, the icons and the cursor from the SVG sources
# next to this script (the sounds come from make-sounds.py), the selectors, the about picture
# and the report icon also at twice the pixel density (NAME@2x.png), from the same vectors.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and the DejaVu fonts; the build only uses the PNGs.
set -eu

ART=$(cd "$(dirname "$0")" && pwd)
RES=$(dirname "$ART")
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Classic 16-colour toolbar palette; every selector pixel is snapped to it.
BLACK='#000000' WHITE='#FFFFFF' FACE='#C0C0C0' SHADOW='#808080' LIGHT='#DFDFDF'
PRESSED='#A8A8A8' DARK='#404040' NAVY='#000080' BLUE='#2060D0' SKY='#90C8F8'
RED='#C00000' GREEN='#00A000' DKGREEN='#006000' YELLOW='#F8D840' BROWN='#906000' TEAL='#008080'
PALETTE="$TMP/palette.png"
convert -size 1x1 xc:$BLACK xc:$WHITE xc:$FACE xc:$SHADOW xc:$LIGHT xc:$PRESSED xc:$DARK \
    xc:$NAVY xc:$BLUE xc:$SKY xc:$RED xc:$GREEN xc:$DKGREEN xc:$YELLOW xc:$BROWN xc:$TEAL \
    +append "$PALETTE"

# Small files without timestamps, so that re-rendering unchanged art changes no byte.
PNGOPT="-strip -define png:compression-level=9 -define png:exclude-chunks=date,time"

# pictogram SVG SIZE OUT: opaque-or-transparent pixels in palette colours only.
pictogram() {
    rsvg-convert -w "$2" -h "$2" "$1" -o "$TMP/raw.png"
    convert "$TMP/raw.png" \
        \( -clone 0 -alpha off -dither None -remap "$PALETTE" \) \
        \( -clone 0 -alpha extract -threshold 50% \) \
        -delete 0 -alpha off -compose CopyOpacity -composite "$3"
}

# frame SIZE raised|sunken OUT K: the push-button face with a two-line bevel, each line K
# pixels wide (K = 2 for the double-density images).
frame() {
    s=$1 k=$4
    m=$((s - 1))
    if [ "$2" = raised ]; then
        face=$FACE outer_tl=$WHITE inner_tl=$LIGHT outer_br=$BLACK inner_br=$SHADOW
    else
        face=$PRESSED outer_tl=$SHADOW inner_tl=$BLACK outer_br=$WHITE inner_br=$LIGHT
    fi
    convert -size "${s}x${s}" "xc:$face" \
        -fill "$outer_tl" -draw "rectangle 0,0 $m,$((k - 1))" -draw "rectangle 0,0 $((k - 1)),$m" \
        -fill "$outer_br" -draw "rectangle 0,$((s - k)) $m,$m" -draw "rectangle $((s - k)),0 $m,$m" \
        -fill "$inner_tl" -draw "rectangle $k,$k $((s - 2 * k - 1)),$((2 * k - 1))" \
        -draw "rectangle $k,$k $((2 * k - 1)),$((s - 2 * k - 1))" \
        -fill "$inner_br" -draw "rectangle $k,$((s - 2 * k)) $((s - k - 1)),$((s - k - 1))" \
        -draw "rectangle $((s - 2 * k)),$k $((s - k - 1)),$((s - k - 1))" \
        "$3"
}

# focus_points SIZE INSET K: draw arguments for a dotted rectangle, one dot in two, each dot
# K by K pixels; SIZE and INSET count dots.
focus_points() {
    lo=$2 hi=$(($1 - 1 - $2)) k=$3 args="" i=$lo
    while [ "$i" -le "$hi" ]; do
        if [ $(((i - lo) % 2)) -eq 0 ]; then
            for dot in "$i,$lo" "$i,$hi" "$lo,$i" "$hi,$i"; do
                x=${dot%,*} y=${dot#*,} dy=0
                while [ "$dy" -lt "$k" ]; do
                    dx=0
                    while [ "$dx" -lt "$k" ]; do
                        args="$args point $((x * k + dx)),$((y * k + dy))"
                        dx=$((dx + 1))
                    done
                    dy=$((dy + 1))
                done
            done
        fi
        i=$((i + 1))
    done
    echo "$args"
}

# selector_images SVG OUT SIZE FOCUS_INSET K SUFFIX: the four state bitmaps
# OUT{U,D,F,X}SUFFIX.png, drawn at K pixels per unit from the vector source.
selector_images() {
    k=$5 px=$(($3 * $5))
    pictogram "$ART/$1" "$px" "$TMP/pict.png"
    frame "$px" raised "$TMP/up.png" "$k"
    frame "$px" sunken "$TMP/down.png" "$k"

    convert "$TMP/up.png" "$TMP/pict.png" -compose Over -composite $PNGOPT "PNG8:${2}U$6.png"
    convert "$TMP/down.png" "$TMP/pict.png" -geometry "+$k+$k" -compose Over -composite \
        $PNGOPT "PNG8:${2}D$6.png"
    convert "$TMP/up.png" "$TMP/pict.png" -compose Over -composite \
        -fill $BLACK -draw "$(focus_points "$3" "$4" "$k")" $PNGOPT "PNG8:${2}F$6.png"

    # Disabled: the dark parts of the pictogram, etched into the face (grey with a white
    # highlight one unit down and right), everything lighter vanishes into the face.
    convert "$TMP/pict.png" \
        \( -clone 0 -alpha off -colorspace Gray -threshold 55% -negate \) \
        \( -clone 0 -alpha extract \) \
        -delete 0 -compose Multiply -composite "$TMP/etch.png"
    convert "$TMP/etch.png" -background $WHITE -alpha shape "$TMP/etch-light.png"
    convert "$TMP/etch.png" -background $SHADOW -alpha shape "$TMP/etch-dark.png"
    convert "$TMP/up.png" \
        "$TMP/etch-light.png" -geometry "+$k+$k" -compose Over -composite \
        "$TMP/etch-dark.png" -geometry +0+0 -compose Over -composite \
        $PNGOPT "PNG8:${2}X$6.png"
}

# selector SVG BASE SIZE FOCUS_INSET: BASE{U,D,F,X}.png and their double-density companions
# BASE{U,D,F,X}@2x.png, which Qt picks on screens of twice the pixel density.
selector() {
    selector_images "$1" "$RES/bitmaps/$2" "$3" "$4" 1 ""
    selector_images "$1" "$RES/bitmaps/$2" "$3" "$4" 2 "@2x"
}

mkdir -p "$RES/bitmaps" "$RES/icons" "$RES/cursors"

for tool in refrdsk:REFRDSK scrndsk:SCRNDSK geneprt:GENEPRT aboutcls:ABOUTCLS \
            savefil:SAVEFIL copyedit:COPYEDIT findedit:FINDEDIT infontfs:INFONTFS; do
    selector "${tool%%:*}.svg" "${tool#*:}" 32 3
done
for drive in flopdisk:FLOPDISK atiddisk:ATIDDISK scsidisk:SCSIDISK partdisk:PARTDISK; do
    selector "${drive%%:*}.svg" "${drive#*:}" 24 2
done

# Program icon (window icon and desktop entry), smooth rather than snapped to the palette.
rsvg-convert -w 64 -h 64 "$ART/abouticon.svg" -o "$TMP/icon64.png"
convert "$TMP/icon64.png" $PNGOPT "PNG32:$RES/icons/ABOUTICON.png"
rsvg-convert -w 256 -h 256 "$ART/abouticon.svg" -o "$TMP/icon256.png"
convert "$TMP/icon256.png" $PNGOPT "PNG32:$RES/icons/ABOUTICON-256.png"

# Report window icon and hex dump cursor: pixel art on a transparent background.
pictogram "$ART/screendsk.svg" 32 "$TMP/screendsk.png"
convert "$TMP/screendsk.png" $PNGOPT "PNG8:$RES/icons/SCREENDSK.png"
pictogram "$ART/screendsk.svg" 64 "$TMP/screendsk.png"
convert "$TMP/screendsk.png" $PNGOPT "PNG8:$RES/icons/SCREENDSK@2x.png"
pictogram "$ART/hexedit-cursor.svg" 32 "$TMP/hexedit.png"
convert "$TMP/hexedit.png" $PNGOPT "PNG8:$RES/cursors/HEXEDIT.png"
printf '{"hotX":7,"hotY":9}\n' > "$RES/cursors/HEXEDIT.json"

# About box picture: 300 x 390 (and 600 x 780 for double density), dithered down to 256 colours.
rsvg-convert "$ART/about-brgs.svg" -o "$TMP/about.png"
convert "$TMP/about.png" -alpha off -dither FloydSteinberg -colors 256 $PNGOPT \
    "PNG8:$RES/bitmaps/ABOUTBRGS.png"
rsvg-convert -z 2 "$ART/about-brgs.svg" -o "$TMP/about.png"
convert "$TMP/about.png" -alpha off -dither FloydSteinberg -colors 256 $PNGOPT \
    "PNG8:$RES/bitmaps/ABOUTBRGS@2x.png"
