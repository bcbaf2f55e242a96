#!/usr/bin/env bash
# The main job: set up, build the modules and the rawbitmap tool (Linux
# x86-64), then describe the bundled sample and convert it to every format
# the loaded writers offer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
out=${RB_BUILD_ROOT:-$here/build}/x64
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)" --target rawbitmap_all >/dev/null
tool="$out/bin/rawbitmap"
sample="$here/samples/sample.bmp"
mkdir -p "$out/converted"
"$tool" info "$sample"
for ext in bmp tga hdr; do
  "$tool" convert "$sample" "$out/converted/sample.$ext" && "$tool" info "$out/converted/sample.$ext"
done
