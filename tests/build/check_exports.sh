#!/usr/bin/env bash
# check_exports.sh elf|macho|pe TOOL MODULE...
# Fails unless every module exports exactly REALPluginMain (and, for PE
# files, imports only from system DLLs).
set -u
kind=$1 tool=$2; shift 2
status=0
for f in "$@"; do
  if [ "$kind" = elf ]; then
    syms=$("$tool" -D --defined-only "$f" | awk '$2 ~ /^[TDBRVWui]$/ {print $3}' | sort -u)
  elif [ "$kind" = macho ]; then
    syms=$("$tool" -gU "$f" | awk '{print $3}' | sed 's/^_//' | sort -u)
  else
    syms=$("$tool" -p "$f" | awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && NF==0 {t=0} t {print $NF}' | sort -u)
    dlls=$("$tool" -p "$f" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    for d in $dlls; do
      case $d in
        kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|advapi32.dll|ucrtbase.dll|api-ms-win-*) ;;
        *) echo "$f imports non-system DLL $d"; status=1 ;;
      esac
    done
  fi
  if [ "$syms" != "REALPluginMain" ]; then
    echo "$f exports:"; echo "$syms" | head -20; status=1
  else
    echo "$f: ok"
  fi
done
echo "$# modules checked"
exit $status
