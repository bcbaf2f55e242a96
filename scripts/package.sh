#!/usr/bin/env bash
# Builds the release modules for every platform this machine can build and
# writes the plug-in packages the host installs:
#   dist/<module>.xojo_plugin       one per plug-in (a zip: the library of each
#                                   platform and the help page)
#   dist/RawBitmapPlugins-<v>.zip   every package with README, LICENSE, CHANGELOG
# Platforms: Linux x86-64 (native), Linux X86 (-m32), Windows x86-64 and
# Windows (MinGW-w64); on a Mac, Mac x86-64 only. A cross toolchain that is
# missing is skipped with a note.
# Environment: RB_BUILD_ROOT (default <repo>/build; builds go to its
# package-<platform>/ folders), RB_DIST (default <repo>/dist), RB_JOBS.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${RB_BUILD_ROOT:-$here/build}
dist=${RB_DIST:-$here/dist}
jobs=${RB_JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}
if [ "$(uname)" = Linux ]; then bash "$here/scripts/setup.sh"; fi

# name, toolchain file ("" native), compiler that must exist
targets=()
if [ "$(uname)" = Darwin ]; then
  targets+=("mac||c++")
else
  targets+=("x64||g++"
            "x86|cmake/toolchain-linux-x86.cmake|g++"
            "win64|cmake/toolchain-mingw-x86_64.cmake|x86_64-w64-mingw32-g++-posix"
            "win32|cmake/toolchain-mingw-i686.cmake|i686-w64-mingw32-g++-posix")
fi

mkdir -p "$out" "$dist"
builds=()
native=
for t in "${targets[@]}"; do
  IFS='|' read -r name toolchain compiler <<<"$t"
  if ! command -v "$compiler" >/dev/null; then
    echo "=== $name: skipped ($compiler not found)"
    continue
  fi
  dir=$out/package-$name
  args=(-DCMAKE_BUILD_TYPE=Release -DRB_BUILD_TESTS=OFF)
  [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$here/$toolchain")
  [ "$name" = mac ] && args+=(-DCMAKE_OSX_ARCHITECTURES=x86_64)
  echo "=== $name"
  cmake -S "$here" -B "$dir" -G Ninja "${args[@]}" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
  # The native build also gives the help-page generator.
  build_targets=(rb_plugins)
  [ -z "$toolchain" ] && build_targets+=(plugin_doc)
  cmake --build "$dir" -j "$jobs" --target "${build_targets[@]}" >"$dir.build.log" 2>&1 \
    || { tail -n 60 "$dir.build.log"; exit 1; }
  builds+=("$dir")
  [ -z "$toolchain" ] && native=$dir
done
[ -n "$native" ] || { echo "no native build: the help pages need one"; exit 1; }

rm -f "$dist"/*.xojo_plugin "$dist"/RawBitmapPlugins-*.zip
list=$(IFS=';'; echo "${builds[*]}")
cmake -DBUILDS="$list" -DDOC_TOOL="$native/bin/plugin_doc" -DOUT="$dist" -DSTAGE="$out/package-stage" \
      -DBUNDLE=ON -DSOURCE_DIR="$here" -P "$here/cmake/package.cmake"
