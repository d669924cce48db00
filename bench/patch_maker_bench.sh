#!/usr/bin/env bash
# Times `velmora-patch make` of a big folder stored raw against `ovra create` of the same folder:
# both pack the same archive, so the difference is what making a patcher adds (the archive's
# SHA-256, the stub's resource section laid out anew around the archive, one more copy of the
# archive in memory). The folder holds a few large files of random bytes, so neither the file
# count nor the file system's directory handling dominates.
#
#   bench/patch_maker_bench.sh [MiB] [RUNS] [STUB]
#     MiB    the folder's size (default 1024)
#     RUNS   runs per measurement; the best and the median are printed (default 3)
#     STUB   the stub (default the win64 build's VelmoraPatchStub.exe, else the test stub
#            linked from the patcher's resources in build/host/tests/tools/stubs)
# The tools are build/host/tools/ovra and build/host/tools/velmora-patch.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${1:-1024}
runs=${2:-3}
stub=${3:-}
ovra=build/host/tools/ovra
maker=build/host/tools/velmora-patch
for tool in "$ovra" "$maker"; do
  [ -x "$tool" ] || { echo "patch_maker_bench: $tool not found (build the host preset first)" >&2; exit 1; }
done
if [ -z "$stub" ]; then
  for candidate in build/win64/app/VelmoraPatchStub.exe build/host/tests/tools/stubs/stub_x86_64.exe; do
    [ -f "$candidate" ] && { stub=$candidate; break; }
  done
fi
[ -f "$stub" ] || { echo "patch_maker_bench: no stub (build VelmoraPatchStub or velmora_patch_run_test)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/patch-maker-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Files of 64 MiB (the last one shorter) and a few small ones in a sub-folder.
mkdir -p "$work/patch/data"
left=$mib
i=0
while [ "$left" -gt 0 ]; do
  part=$((left < 64 ? left : 64))
  head -c $((part * 1048576)) /dev/urandom >"$work/patch/data/pack-$i.bin"
  left=$((left - part))
  i=$((i + 1))
done
for n in 1 2 3; do printf 'version=1.0%d\r\n' "$n" >"$work/patch/setting-$n.ini"; done

time_once() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# "best median" over $runs runs; each run writes a new file, removed first so that neither tool
# replaces an old one.
measure() {
  local output=$1 times=() r
  shift
  for ((r = 0; r < runs; r++)); do
    rm -f "$output"
    times+=("$(time_once "$@")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f %.3f\n", t[1], t[int((NR + 1) / 2)] }'
}

echo "patch_maker_bench: $mib MiB raw in $i large files, $runs runs each, stub $stub"
# One read of the folder first, so that both tools find it in the page cache alike.
cat "$work"/patch/data/* >/dev/null
read -r ovra_best ovra_median < <(measure "$work/patch.ovra" "$ovra" create --no-progress "$work/patch.ovra" "$work/patch")
read -r make_best make_median < <(measure "$work/VelmoraPatch.exe" "$maker" make --no-progress --stub "$stub" \
  --from "$work/patch" -o "$work/VelmoraPatch.exe")
"$maker" verify --no-progress "$work/VelmoraPatch.exe" >/dev/null
awk -v ob="$ovra_best" -v om="$ovra_median" -v mb="$make_best" -v mm="$make_median" -v mib="$mib" 'BEGIN {
  printf "ovra create          best %7.3f s  median %7.3f s  %7.1f MiB/s\n", ob, om, mib / ob
  printf "velmora-patch make   best %7.3f s  median %7.3f s  %7.1f MiB/s\n", mb, mm, mib / mb
  printf "make / create        best %.2fx  median %.2fx  (bound: 1.2x)\n", mb / ob, mm / om
  exit (mm / om > 1.2)
}'
