#!/bin/sh
# Regenerates the launcher window's images under resources/new/prefix1/Image.
# The generated files are committed, so a normal build never needs ImageMagick;
# run this only after changing the artwork below.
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

# ---- Close.png: white cross on transparent, 16x16 ----
convert -size 64x64 xc:none -stroke white -strokewidth 7 -fill none \
    -draw 'stroke-linecap round line 17,17 47,47' \
    -draw 'stroke-linecap round line 47,17 17,47' \
    -filter Lanczos -resize 16x16 -strip -define png:exclude-chunks=date,time "PNG32:$out/Close.png"

# ---- Hot.jpg: 400x712 night-to-dawn sky banner with moon, stars and clouds ----
convert -size 400x420 gradient:'#081433'-'#1d4f97' \
        -size 400x292 gradient:'#1d4f97'-'#86cdf6' -append "$work/sky.png"
# Stars at fixed pseudo-random places (fixed seed, so the picture never changes).
awk 'BEGIN {
    srand(20240611);
    for (i = 0; i < 110; i++) {
        x = int(rand() * 400); y = int(rand() * 430);
        r = 0.5 + rand() * rand() * 1.6; a = 0.45 + rand() * 0.55;
        printf "fill rgba(255,255,255,%.2f) circle %d,%d %.1f,%d\n", a, x, y, x + r, y;
    }
}' > "$work/stars.mvg"
convert -size 400x712 xc:none -draw "$(cat "$work/stars.mvg")" "$work/stars.png"
# a few bright four-point sparkles
convert -size 400x712 xc:none -stroke 'rgba(255,255,255,0.9)' -strokewidth 1.5 \
    -draw 'line 70,120 70,140' -draw 'line 60,130 80,130' \
    -draw 'line 352,300 352,316' -draw 'line 344,308 360,308' \
    -draw 'line 120,380 120,392' -draw 'line 114,386 126,386' \
    \( +clone -blur 0x3 \) -compose Screen -composite "$work/sparkles.png"
# crescent moon with a halo
convert -size 400x712 xc:none -fill '#fff4cf' -draw 'circle 300,110 300,150' \
    \( -size 400x712 xc:none -fill black -draw 'circle 318,98 318,136' \) \
    -compose DstOut -composite "$work/moon.png"
convert "$work/moon.png" -channel A -evaluate multiply 0.6 +channel -blur 0x14 "$work/moon-glow.png"
# stylised clouds along the bottom: a pale back row and a white front row; each row is
# drawn opaque and faded as a whole, so the overlapping puffs do not show seams
convert -size 400x712 xc:none -fill '#e1f0ff' \
    -draw 'circle 40,590 40,650' -draw 'circle 130,560 130,635' -draw 'circle 235,585 235,645' \
    -draw 'circle 330,555 330,630' -draw 'circle 410,590 410,650' \
    -draw 'rectangle 0,600 400,712' -channel A -evaluate multiply 0.75 +channel \
    -blur 0x1.2 "$work/clouds-back.png"
convert -size 400x712 xc:none -fill white \
    -draw 'circle -10,660 -10,712' -draw 'circle 80,640 80,700' -draw 'circle 175,665 175,715' \
    -draw 'circle 270,630 270,695' -draw 'circle 370,660 370,715' \
    -draw 'rectangle 0,675 400,712' -blur 0x1 "$work/clouds-front.png"
# a small cloud drifting across the moon's height
convert -size 400x712 xc:none -fill white \
    -draw 'ellipse 235,175 46,13 0,360' -draw 'circle 222,165 222,181' -draw 'circle 248,162 248,182' \
    -channel A -evaluate multiply 0.55 +channel -blur 0x2 "$work/cloud-small.png"
# brand name with a soft glow, tagline below
convert -size 400x712 xc:none -font "$brand_font" -gravity north -pointsize 62 \
    -fill 'rgba(120,200,255,0.9)' -annotate +0+258 "$brand" -blur 0x7 \
    -fill white -annotate +0+258 "$brand" "$work/brand.png"
if [ -n "$cjk" ]; then
    convert -size 400x712 xc:none -font "$cjk" -gravity north -pointsize 20 \
        -fill 'rgba(235,245,255,0.9)' -annotate +0+346 '云 端 之 上 · 乐 享 无 限' "$work/tagline.png"
else
    convert -size 400x712 xc:none "$work/tagline.png"
fi
convert "$work/sky.png" "$work/stars.png" -composite "$work/sparkles.png" -composite \
    "$work/moon-glow.png" -composite "$work/moon.png" -composite \
    "$work/cloud-small.png" -composite "$work/clouds-back.png" -composite \
    "$work/clouds-front.png" -composite "$work/brand.png" -composite \
    "$work/tagline.png" -composite -background '#86cdf6' -alpha remove -alpha off \
    -strip -interlace none -quality 90 "$out/Hot.jpg"

# ---- Title.jpg: 400x80 sky-blue title banner ----
convert -size 80x400 gradient:'#1f8fe0'-'#7fd0fb' -rotate 90 "$work/title-base.png"
convert -size 400x80 gradient:'rgba(255,255,255,0.35)'-'rgba(255,255,255,0)' "$work/title-sheen.png"
convert -size 400x80 xc:none -fill white \
    -draw 'circle 300,78 300,104' -draw 'circle 335,66 335,100' -draw 'circle 372,80 372,106' \
    -draw 'circle 405,70 405,100' -channel A -evaluate multiply 0.45 +channel \
    -blur 0x1.5 "$work/title-clouds.png"
convert -size 400x80 xc:none -font "$brand_font" -gravity west -pointsize 30 \
    -fill 'rgba(0,60,130,0.45)' -annotate +22+2 "$brand" -blur 0x3 \
    -fill white -annotate +20+0 "$brand" "$work/title-text.png"
convert "$work/title-base.png" "$work/title-sheen.png" -composite \
    "$work/title-clouds.png" -composite "$work/title-text.png" -composite \
    -background '#7fd0fb' -alpha remove -alpha off -strip -interlace none -quality 90 "$out/Title.jpg"

# ---- Micro.png and QQ.png: 25x25 round login badges, drawn at 100x100 ----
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
convert "$work/micro-base.png" "$work/micro-glyph.png" -composite \
    -filter Lanczos -resize 25x25 -strip -define png:exclude-chunks=date,time "PNG32:$out/Micro.png"
# blue badge with a white "Q"
round_badge '#5cc0fa' '#0f7fd8' "$work/qq-base.png"
convert -size 100x100 xc:none -font "$latin_bold" -pointsize 68 -gravity center \
    -fill white -annotate +0-2 'Q' "$work/qq-glyph.png"
convert "$work/qq-base.png" "$work/qq-glyph.png" -composite \
    -filter Lanczos -resize 25x25 -strip -define png:exclude-chunks=date,time "PNG32:$out/QQ.png"

echo "images written to $out"
