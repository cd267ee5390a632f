#!/bin/sh
# Regenerates the launcher window's images under resources/new/prefix1/Image.
# The generated files are committed, so a normal build never needs ImageMagick;
# run this only after changing the artwork below.
#
# Every picture but the icon file also gets a twice-as-large "name@2x" twin, drawn at
# that size rather than enlarged: with high-DPI scaling on a 200 % screen Qt loads the
# twin by itself (icons and style-sheet images alike), as long as resources/images.qrc
# lists it under the same alias folder. client.ico carries its large sizes inside.
#
# Needs ImageMagick 6 (`convert`). The banner text uses WenQuanYi Micro Hei when it
# is installed and falls back to the Latin name only.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out="$here/../resources/new/prefix1/Image"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every saved picture is stripped of time stamps and comments, so that the output is
# byte-stable between runs.

latin_bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold' 2>/dev/null || true)
[ -n "$latin_bold" ] || latin_bold=DejaVu-Sans-Bold
cjk=""
for f in /usr/share/fonts/truetype/wqy/wqy-microhei.ttc \
         "$(fc-match -f '%{file}' 'WenQuanYi Micro Hei' 2>/dev/null || true)"; do
    case "$f" in *wqy*) [ -f "$f" ] && { cjk=$f; break; } ;; esac
done
if [ -n "$cjk" ]; then
    brand="璐摩ZAVE"; brand_font=$cjk
else
    brand="ZAVE"; brand_font=$latin_bold
fi

# "" at 1x, "@2x" at 2x: the file-name suffix Qt looks for.
suffix() { [ "$1" = 1 ] && echo "" || echo "@${1}x"; }
# A length of the 1x artwork at scale $S (decimals allowed, as for blur radii).
px() { awk -v v="$1" -v s="$S" 'BEGIN { printf "%g", v * s }'; }

# ---- client.ico: rounded sky-blue badge with a white "Z", drawn once large ----
convert -size 512x512 gradient:'#7fd0fb'-'#1677d2' "$work/badge-fill.png"
convert -size 512x512 xc:none -fill white \
    -draw 'roundrectangle 16,16 495,495 112,112' "$work/badge-mask.png"
# soft gloss over the upper half
convert -size 512x512 xc:none -fill 'rgba(255,255,255,0.22)' \
    -draw 'ellipse 256,40 330,230 0,360' "$work/badge-gloss.png"
convert -size 512x512 xc:none -font "$latin_bold" -pointsize 360 -gravity center \
    -fill 'rgba(0,40,90,0.35)' -annotate +10+22 'Z' -blur 0x8 \
    -fill white -annotate +0+10 'Z' "$work/badge-letter.png"
convert "$work/badge-fill.png" "$work/badge-gloss.png" -composite \
    "$work/badge-letter.png" -composite \
    "$work/badge-mask.png" -compose CopyOpacity -composite "$work/badge.png"
for s in 16 24 32 48 72 96 128; do
    convert "$work/badge.png" -filter Lanczos -resize ${s}x${s} -strip -define png:exclude-chunks=date,time "PNG32:$work/icon-$s.png"
done
convert "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" "$work/icon-48.png" \
    "$work/icon-72.png" "$work/icon-96.png" "$work/icon-128.png" "$out/client.ico"

# ---- Close.png: dark cross with a white outline on transparent, 16x16 (and 32x32) ----
# The button under it is a near-white panel, turns dark red under the mouse and sits on
# the blue title bar: the dark core shows on the light panel and the blue, the white
# outline on the red.
convert -size 128x128 xc:none -fill none \
    -stroke white -strokewidth 32 \
    -draw 'stroke-linecap round line 35,35 93,93' -draw 'stroke-linecap round line 93,35 35,93' \
    -stroke '#1f2933' -strokewidth 17 \
    -draw 'stroke-linecap round line 35,35 93,93' -draw 'stroke-linecap round line 93,35 35,93' \
    "$work/close.png"
for s in 1 2; do
    convert "$work/close.png" -filter Lanczos -resize $((16 * s))x$((16 * s)) \
        -strip -define png:exclude-chunks=date,time "PNG32:$out/Close$(suffix $s).png"
done

# ---- Hot.jpg: 400x712 night-to-dawn sky banner with moon, stars and clouds ----
# Drawn at scale $S (1 or 2): every length below is one of the 1x picture, shapes
# scaled by the "scale" in front of each drawing, sizes, text and blur through px.
draw_hot() {
    S=$1
    w=$(px 400); h=$(px 712); d="scale $S,$S"
    convert -size "${w}x$(px 420)" gradient:'#081433'-'#1d4f97' \
            -size "${w}x$(px 292)" gradient:'#1d4f97'-'#86cdf6' -append "$work/sky.png"
    # Stars at fixed pseudo-random places (fixed seed, so the picture never changes).
    awk 'BEGIN {
        srand(20240611);
        for (i = 0; i < 110; i++) {
            x = int(rand() * 400); y = int(rand() * 430);
            r = 0.5 + rand() * rand() * 1.6; a = 0.45 + rand() * 0.55;
            printf "fill rgba(255,255,255,%.2f) circle %d,%d %.1f,%d\n", a, x, y, x + r, y;
        }
    }' > "$work/stars.mvg"
    convert -size "${w}x$h" xc:none -draw "$d $(cat "$work/stars.mvg")" "$work/stars.png"
    # a few bright four-point sparkles
    convert -size "${w}x$h" xc:none -stroke 'rgba(255,255,255,0.9)' -strokewidth 1.5 \
        -draw "$d line 70,120 70,140" -draw "$d line 60,130 80,130" \
        -draw "$d line 352,300 352,316" -draw "$d line 344,308 360,308" \
        -draw "$d line 120,380 120,392" -draw "$d line 114,386 126,386" \
        \( +clone -blur "0x$(px 3)" \) -compose Screen -composite "$work/sparkles.png"
    # crescent moon with a halo
    convert -size "${w}x$h" xc:none -fill '#fff4cf' -draw "$d circle 300,110 300,150" \
        \( -size "${w}x$h" xc:none -fill black -draw "$d circle 318,98 318,136" \) \
        -compose DstOut -composite "$work/moon.png"
    convert "$work/moon.png" -channel A -evaluate multiply 0.6 +channel -blur "0x$(px 14)" "$work/moon-glow.png"
    # stylised clouds along the bottom: a pale back row and a white front row; each row is
    # drawn opaque and faded as a whole, so the overlapping puffs do not show seams
    convert -size "${w}x$h" xc:none -fill '#e1f0ff' \
        -draw "$d circle 40,590 40,650" -draw "$d circle 130,560 130,635" -draw "$d circle 235,585 235,645" \
        -draw "$d circle 330,555 330,630" -draw "$d circle 410,590 410,650" \
        -draw "$d rectangle 0,600 400,712" -channel A -evaluate multiply 0.75 +channel \
        -blur "0x$(px 1.2)" "$work/clouds-back.png"
    convert -size "${w}x$h" xc:none -fill white \
        -draw "$d circle -10,660 -10,712" -draw "$d circle 80,640 80,700" -draw "$d circle 175,665 175,715" \
        -draw "$d circle 270,630 270,695" -draw "$d circle 370,660 370,715" \
        -draw "$d rectangle 0,675 400,712" -blur "0x$(px 1)" "$work/clouds-front.png"
    # a small cloud drifting across the moon's height
    convert -size "${w}x$h" xc:none -fill white \
        -draw "$d ellipse 235,175 46,13 0,360" -draw "$d circle 222,165 222,181" -draw "$d circle 248,162 248,182" \
        -channel A -evaluate multiply 0.55 +channel -blur "0x$(px 2)" "$work/cloud-small.png"
    # brand name with a soft glow, tagline below
    convert -size "${w}x$h" xc:none -font "$brand_font" -gravity north -pointsize "$(px 62)" \
        -fill 'rgba(120,200,255,0.9)' -annotate "+0+$(px 258)" "$brand" -blur "0x$(px 7)" \
        -fill white -annotate "+0+$(px 258)" "$brand" "$work/brand.png"
    if [ -n "$cjk" ]; then
        convert -size "${w}x$h" xc:none -font "$cjk" -gravity north -pointsize "$(px 20)" \
            -fill 'rgba(235,245,255,0.9)' -annotate "+0+$(px 346)" '云 端 之 上 · 乐 享 无 限' "$work/tagline.png"
    else
        convert -size "${w}x$h" xc:none "$work/tagline.png"
    fi
    convert "$work/sky.png" "$work/stars.png" -composite "$work/sparkles.png" -composite \
        "$work/moon-glow.png" -composite "$work/moon.png" -composite \
        "$work/cloud-small.png" -composite "$work/clouds-back.png" -composite \
        "$work/clouds-front.png" -composite "$work/brand.png" -composite \
        "$work/tagline.png" -composite -background '#86cdf6' -alpha remove -alpha off \
        -strip -interlace none -quality 90 "$out/Hot$(suffix "$S").jpg"
}

# ---- Title.jpg: 400x80 sky-blue title banner ----
draw_title() {
    S=$1
    w=$(px 400); h=$(px 80); d="scale $S,$S"
    convert -size "${h}x$w" gradient:'#1f8fe0'-'#7fd0fb' -rotate 90 "$work/title-base.png"
    convert -size "${w}x$h" gradient:'rgba(255,255,255,0.35)'-'rgba(255,255,255,0)' "$work/title-sheen.png"
    convert -size "${w}x$h" xc:none -fill white \
        -draw "$d circle 300,78 300,104" -draw "$d circle 335,66 335,100" -draw "$d circle 372,80 372,106" \
        -draw "$d circle 405,70 405,100" -channel A -evaluate multiply 0.45 +channel \
        -blur "0x$(px 1.5)" "$work/title-clouds.png"
    convert -size "${w}x$h" xc:none -font "$brand_font" -gravity west -pointsize "$(px 30)" \
        -fill 'rgba(0,60,130,0.45)' -annotate "+$(px 22)+$(px 2)" "$brand" -blur "0x$(px 3)" \
        -fill white -annotate "+$(px 20)+0" "$brand" "$work/title-text.png"
    convert "$work/title-base.png" "$work/title-sheen.png" -composite \
        "$work/title-clouds.png" -composite "$work/title-text.png" -composite \
        -background '#7fd0fb' -alpha remove -alpha off -strip -interlace none -quality 90 \
        "$out/Title$(suffix "$S").jpg"
}

for scale in 1 2; do
    draw_hot "$scale"
    draw_title "$scale"
done

# ---- Micro.png and QQ.png: 25x25 (and 50x50) round login badges, drawn at 100x100 ----
round_badge() { # $1 top colour, $2 bottom colour, $3 output
    convert -size 100x100 gradient:"$1"-"$2" \
        \( -size 100x100 xc:none -fill white -draw 'circle 50,50 50,2' \) \
        -compose CopyOpacity -composite "$3"
}
# green badge with two white chat bubbles
round_badge '#4fdc6a' '#14a033' "$work/micro-base.png"
convert -size 100x100 xc:none -fill white \
    -draw 'ellipse 41,42 25,20 0,360' -draw 'polygon 26,54 22,68 38,58' \
    -stroke '#1fae3d' -strokewidth 4 -draw 'ellipse 63,60 20,16 0,360' -stroke none \
    -draw 'polygon 74,70 80,81 67,73' \
    -fill '#1fae3d' -draw 'circle 33,38 33,42' -draw 'circle 49,38 49,42' \
    -draw 'circle 57,57 57,60' -draw 'circle 70,57 70,60' "$work/micro-glyph.png"
for s in 1 2; do
    convert "$work/micro-base.png" "$work/micro-glyph.png" -composite -filter Lanczos -resize $((25 * s))x$((25 * s)) \
        -strip -define png:exclude-chunks=date,time "PNG32:$out/Micro$(suffix $s).png"
done
# blue badge with a white "Q"
round_badge '#5cc0fa' '#0f7fd8' "$work/qq-base.png"
convert -size 100x100 xc:none -font "$latin_bold" -pointsize 68 -gravity center \
    -fill white -annotate +0-2 'Q' "$work/qq-glyph.png"
for s in 1 2; do
    convert "$work/qq-base.png" "$work/qq-glyph.png" -composite -filter Lanczos -resize $((25 * s))x$((25 * s)) \
        -strip -define png:exclude-chunks=date,time "PNG32:$out/QQ$(suffix $s).png"
done

echo "images written to $out"
