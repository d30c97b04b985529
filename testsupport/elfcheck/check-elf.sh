#!/bin/sh
# Checks a built deliverable's hardening and linkage from the ELF file alone:
#   check-elf.sh [--pie] [--fortify] [--soname NAME] [--exports REGEX]
#                [--needed "LIB..."] [--max-data BYTES] FILE
# Always: full RELRO (GNU_RELRO and BIND_NOW) and built with the stack
# protector (the recorded compiler switches).
# --fortify: fortified calls; with g++ and _FORTIFY_SOURCE=2 the printf family
# always becomes its __*_chk form, so a plain import of one means the file was
# built without it (clang 14 has no fortified printf, the sanitizers none at all).
# --pie: a position-independent executable. --needed: the NEEDED entries,
# exactly, in any order. --soname: the DT_SONAME. --exports: every defined
# dynamic symbol, demangled, must match REGEX. --max-data: the size of the
# .data section at most BYTES (an object that starts all zero belongs in
# .bss, which costs the file nothing).
set -u

pie=0 fortify=0 soname="" exports="" needed="-" max_data=""
while [ $# -gt 1 ]; do
  case "$1" in
  --pie) pie=1 ;;
  --fortify) fortify=1 ;;
  --soname) soname=$2; shift ;;
  --exports) exports=$2; shift ;;
  --needed) needed=$2; shift ;;
  --max-data) max_data=$2; shift ;;
  *) break ;;
  esac
  shift
done
file=$1
status=0
bad() { echo "$file: $*"; status=1; }

dyn=$(readelf -dW "$file") || exit 1
readelf -lW "$file" | grep -q GNU_RELRO || bad "no GNU_RELRO segment"
echo "$dyn" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || bad "not linked with BIND_NOW"

switches=$(readelf -p .GCC.command.line "$file" 2>/dev/null; readelf -p .comment "$file" 2>/dev/null)
echo "$switches" | grep -q -- '-fstack-protector-strong' || bad "not built with -fstack-protector-strong"
imports=$(nm -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//')
plain=$(echo "$imports" | grep -Ex '(printf|fprintf|dprintf|vprintf|vfprintf|vdprintf|sprintf|vsprintf)' | tr '\n' ' ')
[ "$fortify" = 0 ] || [ -z "$plain" ] || bad "unfortified calls: $plain"
fortified=$(echo "$imports" | grep -E '^__.*_chk$' | tr '\n' ' ')

if [ "$pie" = 1 ]; then
  readelf -hW "$file" | grep -q 'Type:.*DYN' || bad "not position-independent"
  echo "$dyn" | grep -Eq '\(FLAGS_1\).*PIE' || bad "not a PIE executable"
fi
if [ "$needed" != "-" ]; then
  # A sanitizer build adds its runtimes.
  have=$(echo "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -Ev '^lib(a|ub|l|t)san\.so' | sort | tr '\n' ' ')
  want=$(printf '%s\n' $needed | sort | tr '\n' ' ')
  [ "$have" = "$want" ] || bad "NEEDED is '$have', expected '$want'"
fi
if [ -n "$soname" ]; then
  echo "$dyn" | grep -q "(SONAME).*\[$soname\]" || bad "soname is not $soname"
fi
if [ -n "$exports" ]; then
  extra=$(nm -DC --defined-only "$file" | cut -d' ' -f3- | grep -Ev "$exports" | tr '\n' ';')
  [ -z "$extra" ] || bad "exports beyond the API: $extra"
fi
if [ -n "$max_data" ]; then
  data=$(readelf -SW "$file" | sed -n 's/.* \.data  *PROGBITS  *[0-9a-f]*  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
  [ $((0x${data:-0})) -le "$max_data" ] || bad ".data holds $((0x$data)) bytes, more than $max_data"
fi
[ $status = 0 ] && echo "$file: ok (fortified: ${fortified:-none used})"
exit $status
