#!/usr/bin/env bash
# Builds the Release benchmarks, runs them pinned to one core and prints one
# line per comparison of ours with its peer (memcpy / memset as the floor,
# stb_image, stb_image_write, libyuv, pixman):
#
#   name: ours/peer ratio (aim X)   ours vs peer
#
# A ratio is our median time over the peer's (three runs each); below 1 we
# are faster. The aim is the largest ratio that meets the target set for
# the comparison (where none is set, the level already reached: no
# slower). Codec comparisons come twice where both sides can do both: into
# memory reused, and into memory new for each call (page faults included).
# The same lines are written as CSV (build/bench/bench.csv, or $RB_BENCH_CSV).
#
#   bash scripts/bench.sh            # all comparisons, a few minutes
#   bash scripts/bench.sh hdr tga    # only those whose name starts so
#
# Environment: RB_BENCH_CPU (core to pin to, default 2), RB_BENCH_MIN_TIME
# (seconds per run, default 0.2), RB_BENCH_REPETITIONS (default 3),
# RB_BENCH_BUILD (build folder, default build/bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${RB_BENCH_BUILD:-$root/build/bench}
cpu=${RB_BENCH_CPU:-2}
min_time=${RB_BENCH_MIN_TIME:-0.2}
reps=${RB_BENCH_REPETITIONS:-3}
csv=${RB_BENCH_CSV:-$build/bench.csv}

bash "$root/scripts/setup.sh" || { echo "setup failed"; exit 1; }

programs=(bmp_bench tga_format_bench tga_host_bench hdr_bench core_pixels_bench picture_pixels_bench raster_bench)
cmake -S "$root" -B "$build" -G Ninja -DRB_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "${programs[@]}" >/dev/null

# Scratch files (the benchmarks' results, the files they read and write)
# in a new folder, removed at the end.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

# name | program | ours | program | peer | aim
comparisons="$scratch/comparisons"
cat >"$comparisons" <<'EOF'
bmp decode rows 24-bit, reused|bmp_bench|BM_DecodeRows/alpha:0/fresh:0|bmp_bench|BM_Memcpy/0|1.1
bmp decode rows 32-bit, reused|bmp_bench|BM_DecodeRows/alpha:1/fresh:0|bmp_bench|BM_Memcpy/1|1.1
bmp decode rows 24-bit, reused|bmp_bench|BM_DecodeRows/alpha:0/fresh:0|bmp_bench|BM_StbDecode/alpha:0/fresh:0|1.0
bmp decode rows 32-bit, reused|bmp_bench|BM_DecodeRows/alpha:1/fresh:0|bmp_bench|BM_StbDecode/alpha:1/fresh:0|1.0
bmp decode rows 24-bit, fresh|bmp_bench|BM_DecodeRows/alpha:0/fresh:1|bmp_bench|BM_StbDecode/alpha:0/fresh:1|1.0
bmp decode rows 32-bit, fresh|bmp_bench|BM_DecodeRows/alpha:1/fresh:1|bmp_bench|BM_StbDecode/alpha:1/fresh:1|1.0
bmp OpenFromString 24-bit, fresh|bmp_bench|BM_DecodeString/0|bmp_bench|BM_StbDecode/alpha:0/fresh:1|1.0
bmp OpenFromString 32-bit, fresh|bmp_bench|BM_DecodeString/1|bmp_bench|BM_StbDecode/alpha:1/fresh:1|1.0
bmp encode rows 24-bit, reused|bmp_bench|BM_EncodeRows/alpha:0/fresh:0|bmp_bench|BM_StbEncode/alpha:0/fresh:0|0.33
bmp encode rows 32-bit, reused|bmp_bench|BM_EncodeRows/alpha:1/fresh:0|bmp_bench|BM_StbEncode/alpha:1/fresh:0|0.33
bmp encode rows 24-bit, fresh|bmp_bench|BM_EncodeRows/alpha:0/fresh:1|bmp_bench|BM_StbEncode/alpha:0/fresh:1|0.33
bmp encode rows 32-bit, fresh|bmp_bench|BM_EncodeRows/alpha:1/fresh:1|bmp_bench|BM_StbEncode/alpha:1/fresh:1|0.33
bmp SaveToString 24-bit, fresh|bmp_bench|BM_EncodeString/0|bmp_bench|BM_StbEncode/alpha:0/fresh:1|0.33
bmp SaveToString 32-bit, fresh|bmp_bench|BM_EncodeString/1|bmp_bench|BM_StbEncode/alpha:1/fresh:1|0.33
tga decode 24-bit, reused|tga_format_bench|BM_DecodeMemory/bpp:3/rle:0/fresh:0|tga_format_bench|BM_Memcpy/3|1.1
tga decode 32-bit, reused|tga_format_bench|BM_DecodeMemory/bpp:4/rle:0/fresh:0|tga_format_bench|BM_Memcpy/4|1.1
tga decode 24-bit bottom-up, reused|tga_format_bench|BM_DecodeMemoryBottomUp/bpp:3/rle:0|tga_format_bench|BM_Memcpy/3|1.1
tga decode 32-bit bottom-up, reused|tga_format_bench|BM_DecodeMemoryBottomUp/bpp:4/rle:0|tga_format_bench|BM_Memcpy/4|1.1
tga decode 24-bit, reused|tga_format_bench|BM_DecodeMemory/bpp:3/rle:0/fresh:0|tga_format_bench|BM_StbDecodeMemory/bpp:3/rle:0/fresh:0|1.0
tga decode 32-bit rle, reused|tga_format_bench|BM_DecodeMemory/bpp:4/rle:1/fresh:0|tga_format_bench|BM_StbDecodeMemory/bpp:4/rle:1/fresh:0|1.0
tga decode 24-bit, fresh|tga_format_bench|BM_DecodeMemory/bpp:3/rle:0/fresh:1|tga_format_bench|BM_StbDecodeMemory/bpp:3/rle:0/fresh:1|1.0
tga decode 32-bit rle, fresh|tga_format_bench|BM_DecodeMemory/bpp:4/rle:1/fresh:1|tga_format_bench|BM_StbDecodeMemory/bpp:4/rle:1/fresh:1|1.0
tga OpenFromString 24-bit, fresh|tga_host_bench|BM_HostOpenFromString/bits:24/rle:0|tga_format_bench|BM_StbDecodeMemory/bpp:3/rle:0/fresh:1|1.0
tga OpenFromString 32-bit rle, fresh|tga_host_bench|BM_HostOpenFromString/bits:32/rle:1|tga_format_bench|BM_StbDecodeMemory/bpp:4/rle:1/fresh:1|1.0
tga encode 24-bit, reused|tga_format_bench|BM_EncodeMemory/bpp:3/rle:0/fresh:0|tga_format_bench|BM_StbEncodeMemory/bpp:3/rle:0/fresh:0|0.33
tga encode 32-bit rle, reused|tga_format_bench|BM_EncodeMemory/bpp:4/rle:1/fresh:0|tga_format_bench|BM_StbEncodeMemory/bpp:4/rle:1/fresh:0|0.33
tga encode 24-bit, fresh|tga_format_bench|BM_EncodeMemory/bpp:3/rle:0/fresh:1|tga_format_bench|BM_StbEncodeMemory/bpp:3/rle:0/fresh:1|0.33
tga encode 32-bit rle, fresh|tga_format_bench|BM_EncodeMemory/bpp:4/rle:1/fresh:1|tga_format_bench|BM_StbEncodeMemory/bpp:4/rle:1/fresh:1|0.33
tga SaveToString 24-bit, fresh|tga_host_bench|BM_HostSaveToString/bits:24/rle:0|tga_format_bench|BM_StbEncodeMemory/bpp:3/rle:0/fresh:1|0.33
tga SaveToString 32-bit rle, fresh|tga_host_bench|BM_HostSaveToString/bits:32/rle:1|tga_format_bench|BM_StbEncodeMemory/bpp:4/rle:1/fresh:1|0.33
hdr decode to RGBf rle, reused|hdr_bench|BM_DecodeKernels/rle:1/format:2/fresh:0|hdr_bench|BM_StbLoadf/rle:1/fresh:0|0.25
hdr decode to RGBf flat, reused|hdr_bench|BM_DecodeKernels/rle:0/format:2/fresh:0|hdr_bench|BM_StbLoadf/rle:0/fresh:0|0.25
hdr decode to RGBf rle, fresh|hdr_bench|BM_DecodeKernels/rle:1/format:2/fresh:1|hdr_bench|BM_StbLoadf/rle:1/fresh:1|0.25
hdr decode to RGBf flat, fresh|hdr_bench|BM_DecodeKernels/rle:0/format:2/fresh:1|hdr_bench|BM_StbLoadf/rle:0/fresh:1|0.25
hdr OpenFromString RGBf rle, fresh|hdr_bench|BM_OpenFromString/rle:1/format:2|hdr_bench|BM_StbLoadf/rle:1/fresh:1|0.25
hdr OpenFromString RGBf flat, fresh|hdr_bench|BM_OpenFromString/rle:0/format:2|hdr_bench|BM_StbLoadf/rle:0/fresh:1|0.25
hdr encode RGB rle, reused|hdr_bench|BM_EncodeKernels/rle:1/fresh:0/format:3|hdr_bench|BM_StbWriteHdr/rle:1/fresh:0|0.25
hdr encode RGB rle, fresh|hdr_bench|BM_EncodeKernels/rle:1/fresh:1/format:3|hdr_bench|BM_StbWriteHdr/rle:1/fresh:1|0.25
hdr encode RGB flat, reused|hdr_bench|BM_EncodeKernels/rle:0/fresh:0/format:3|hdr_bench|BM_StbWriteHdr/rle:0/fresh:0|0.25
hdr encode RGB flat, fresh|hdr_bench|BM_EncodeKernels/rle:0/fresh:1/format:3|hdr_bench|BM_StbWriteHdr/rle:0/fresh:1|0.25
hdr encode RGBf rle, reused|hdr_bench|BM_EncodeKernels/rle:1/fresh:0/format:30|hdr_bench|BM_StbWriteHdr/rle:1/fresh:0|0.25
hdr encode RGBf rle, fresh|hdr_bench|BM_EncodeKernels/rle:1/fresh:1/format:30|hdr_bench|BM_StbWriteHdr/rle:1/fresh:1|0.25
hdr encode RGBf flat, reused|hdr_bench|BM_EncodeKernels/rle:0/fresh:0/format:30|hdr_bench|BM_StbWriteHdr/rle:0/fresh:0|0.25
hdr encode RGBf flat, fresh|hdr_bench|BM_EncodeKernels/rle:0/fresh:1/format:30|hdr_bench|BM_StbWriteHdr/rle:0/fresh:1|0.25
hdr SaveToString RGB rle, fresh|hdr_bench|BM_SaveToString/rle:1/format:3|hdr_bench|BM_StbWriteHdr/rle:1/fresh:1|0.25
hdr SaveToString RGB flat, fresh|hdr_bench|BM_SaveToString/rle:0/format:3|hdr_bench|BM_StbWriteHdr/rle:0/fresh:1|0.25
hdr SaveToString RGBf rle, fresh|hdr_bench|BM_SaveToString/rle:1/format:30|hdr_bench|BM_StbWriteHdr/rle:1/fresh:1|0.25
hdr SaveToString RGBf flat, fresh|hdr_bench|BM_SaveToString/rle:0/format:30|hdr_bench|BM_StbWriteHdr/rle:0/fresh:1|0.25
EOF
for f in gray8 grayAlpha8 rgb8 rgb8_padded rgba8 cmyk8 cmyka8 cmyk16 cmyka16 rgb16 rgba16 gray16 grayAlpha16 rgbFloat; do
  echo "FillRect $f|core_pixels_bench|FillRect/$f|core_pixels_bench|Memset/$f|1.2" >>"$comparisons"
done
for f in gray8 grayAlpha8 rgb8 rgb8_padded rgba8 rgb16 rgba16 gray16 grayAlpha16 rgbFloat; do
  case $f in *16|rgbFloat) aim=2.5 ;; *) aim=1.5 ;; esac
  for onto in RGB RGBA; do
    echo "row blit $f onto $onto|core_pixels_bench|Blit/$f/onto$onto|core_pixels_bench|Memcpy/onto$onto|$aim" >>"$comparisons"
  done
done
cat >>"$comparisons" <<'EOF'
ToPicture BGRA premultiplied|picture_pixels_bench|ToPicture/BGRA_premultiplied|picture_pixels_bench|LibyuvAttenuate|1.5
ToPicture RRGGBBAA premultiplied|picture_pixels_bench|ToPicture/RRGGBBAA_premultiplied|picture_pixels_bench|LibyuvAttenuate|1.5
ToPicture RGBA straight|picture_pixels_bench|ToPicture/RGBA_straight|picture_pixels_bench|Memcpy|1.5
Convert BGRA to BGR|raster_bench|Convert/BGRA_to_BGR|raster_bench|Yuv_ARGBToRGB24|1.4
Convert BGR to BGRA|raster_bench|Convert/BGR_to_BGRA|raster_bench|Yuv_RGB24ToARGB|1.4
Convert BGRA to RGBA|raster_bench|Convert/BGRA_to_RGBA|raster_bench|Yuv_ARGBToABGR|1.4
Convert RRGGBBAA to BGRA|raster_bench|Convert/RRGGBBAA_to_BGRA|raster_bench|Yuv_AR64ToARGB|1.4
DrawBitmap RGBA over RGB|raster_bench|Draw/RGBA_over_RGB|raster_bench|Yuv_ARGBBlend|1.0
DrawBitmap RGBA over RGBA|raster_bench|Draw/RGBA_over_RGBA|raster_bench|Yuv_ARGBBlend|1.0
DrawBitmap BGRA over BGRX|raster_bench|Draw/BGRA_over_BGRX|raster_bench|Pixman_Over/onto_a8r8g8b8|1.0
EOF

# Only the comparisons asked for.
if [ $# -gt 0 ]; then
  keep=$(printf '%s\n' "$@" | sed 's/[][\.*^$]/\\&/g' | paste -sd'|')
  grep -E "^($keep)" "$comparisons" >"$comparisons.kept" || true
  mv "$comparisons.kept" "$comparisons"
fi
[ -s "$comparisons" ] || { echo "no comparison matches: $*" >&2; exit 1; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), pinned to core $cpu; medians of $reps runs"

# Each program once, with only the benchmarks the comparisons name.
for program in "${programs[@]}"; do
  names=$(awk -F'|' -v p="$program" '$2 == p { print $3 } $4 == p { print $5 }' "$comparisons" | sort -u)
  [ -n "$names" ] || continue
  filter=$(printf '%s\n' $names | sed 's/[][\.*^$+?(){}|]/\\&/g; s/.*/^&$/' | paste -sd'|')
  echo "running $program ($(printf '%s\n' $names | wc -l) benchmarks)" >&2
  (cd "$build/bin" && taskset -c "$cpu" "./$program" --benchmark_filter="$filter" \
      --benchmark_min_time="$min_time" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_format=json --benchmark_out="$scratch/$program.json" --benchmark_out_format=json >/dev/null 2>"$scratch/$program.err") \
    || { cat "$scratch/$program.err" >&2; exit 1; }
done

python3 - "$comparisons" "$scratch" "$csv" <<'EOF'
import csv, json, os, sys

comparisons, scratch, out = sys.argv[1:4]
# Median time of each benchmark in ms (a single run when only one was made).
medians, singles = {}, {}
for name in os.listdir(scratch):
    if not name.endswith(".json"):
        continue
    program = name[:-5]
    with open(os.path.join(scratch, name)) as f:
        for b in json.load(f)["benchmarks"]:
            ms = float(b["real_time"]) * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            key = (program, b.get("run_name", b["name"]))
            if b.get("aggregate_name") == "median":
                medians[key] = ms
            elif b.get("run_type", "iteration") == "iteration":
                singles[key] = ms
for key, ms in singles.items():
    medians.setdefault(key, ms)

rows = []
for line in open(comparisons):
    name, p1, ours, p2, peer, aim = line.rstrip("\n").split("|")
    a, b = medians.get((p1, ours)), medians.get((p2, peer))
    if a is None or b is None:
        print(f"{name}: not measured ({ours if a is None else peer})")
        continue
    ratio = a / b
    met = ratio <= float(aim)
    print(f"{name}: {ratio:.3g} (aim {aim}){'' if met else '  MISSED'}   {ours} {a:.2f} ms vs {peer} {b:.2f} ms")
    rows.append([name, ours, peer, f"{a:.3f}", f"{b:.3f}", f"{ratio:.3f}", aim, "yes" if met else "no"])

os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
with open(out, "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["name", "ours", "peer", "ours_ms", "peer_ms", "ratio", "aim", "met"])
    w.writerows(rows)
print(f"{sum(r[-1] == 'yes' for r in rows)} of {len(rows)} aims met; CSV in {out}")
EOF
