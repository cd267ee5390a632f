#!/usr/bin/env bash
# Builds the demo client folder that the demo publishes: the demo client program
# "VUZadeDiz.exe" (it notes each start in client-started.log beside itself) and a few
# hundred asset files in nested folders, some with Chinese names, one a dot-file.
#
#   scripts/make-demo-client.sh [OUT_DIR] [FILES] [KIB_PER_FILE]
#
# OUT_DIR defaults to out/demo/client (emptied first), FILES to 300 assets and
# KIB_PER_FILE to 16 on average. Asset contents are pseudo-random (the same every
# time), so they do not compress and the download has some weight.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-out/demo/client}
files=${2:-300}
kib=${3:-16}
client=${DEMO_CLIENT_BIN:-build/bin/democlient/VUZadeDiz.exe}

if [ ! -x "$client" ]; then
    echo "make-demo-client: $client is missing; build first (scripts/build.sh)" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out"
cp "$client" "$out/VUZadeDiz.exe"

python3 - "$out" "$files" "$kib" <<'EOF'
import os, random, sys

out, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240611)

# (folder, file-name pattern); Chinese names stand beside Latin ones, as in a real client.
kinds = [
    ("res/emotion", "表情_{:03d}.png"),
    ("res/flower", "flower_{:03d}.dat"),
    ("res/level/关卡_{:02d}", "map.bin"),
    ("res/prop", "道具_{:03d}.dat"),
    ("res/seal", "seal_{:03d}.dat"),
    ("sound/bgm", "track_{:03d}.ogg"),
    ("ui/皮肤/default", "panel_{:03d}.png"),
]

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

for i in range(count):
    folder, name = kinds[i % len(kinds)]
    n = i // len(kinds) + 1
    if "{" in folder:
        folder, name = folder.format(n), name
    else:
        name = name.format(n)
    size = rng.randint(kib * 1024 // 4, kib * 1024 * 7 // 4)
    write(os.path.join(out, folder, name), rng.randbytes(size))

write(os.path.join(out, ".version"), b"demo client assets\n")
write(os.path.join(out, "说明.txt"), "璐摩ZAVE 演示客户端：由启动器下载并安装。\n".encode("utf-8"))
write(os.path.join(out, "config", "client.ini"), b"[Display]\nWidth=1280\nHeight=720\n")
EOF

total=$(find "$out" -type f | wc -l)
bytes=$(du -sb "$out" | cut -f1)
echo "demo client: $out ($total files, $((bytes / 1024)) KiB)"
