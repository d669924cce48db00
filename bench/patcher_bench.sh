#!/usr/bin/env bash
# Times the patcher applying a large patch under Wine against a plain Win32 copy of the same
# files under Wine (bench/windows/plain_copy), in turn in one run, and prints the ratio of their
# speeds (copy time over patch time: 1.0 is as fast as the copy) and the patcher's peak working
# set. The patcher writes every file through to the disk before it replaces the first old one,
# so the copy is timed twice: as it is, and writing each file through (--flush). The patch holds 1,000 files of 64 KiB in ten folders and one large file; both commands
# replace an install that already holds files of the same names and sizes.
#
#   bench/patcher_bench.sh [MIB] [RUNS]
#     MIB   size of the patch in MiB (default 1024)
#     RUNS  runs of each command (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mib=${1:-1024}
runs=${2:-3}
small_files=1000
small_size=65536
large_size=$((mib * 1048576 - small_files * small_size))
[ "$large_size" -gt 0 ] || { echo "patcher_bench: MIB must exceed $((small_files * small_size / 1048576))" >&2; exit 2; }

# The patcher's windows need an X server.
if [ -z "${VELMORA_BENCH_XVFB:-}" ]; then
  VELMORA_BENCH_XVFB=1 exec tests/e2e/run-under-xvfb "$0" "$@"
fi

work=$root/build/patcher-bench
content=$work/patch
game=$work/game
copy=$work/copy
if [ "$(cat "$work/size" 2>/dev/null)" != "$mib" ]; then
  echo "patcher_bench: making a patch of $mib MiB in $content"
  rm -rf "$content" "$game" "$copy" "$work/size"
  for folder in 0 1 2 3 4 5 6 7 8 9; do
    mkdir -p "$content/data/$folder"
    head -c $((small_files / 10 * small_size)) /dev/urandom |
      split -b "$small_size" -d -a 3 --additional-suffix=.dat - "$content/data/$folder/file-"
  done
  head -c "$large_size" /dev/urandom >"$content/movie.dat"
  cp -r "$content" "$game"
  cp -r "$content" "$copy"
  echo "$mib" >"$work/size"
fi

echo "patcher_bench: building the bench patcher (preset win64)"
cmake --preset win64 -DVELMORA_BENCH_PATCH_DIR="$content" >/dev/null
cmake --build --preset win64 --target VelmoraPatchBench plain_copy patch_driver >/dev/null
patcher=$root/build/win64/bench/windows/patcher/VelmoraPatch.exe
plain_copy=$root/build/win64/bench/windows/plain_copy.exe
driver=$root/build/win64/tests/e2e/patch_driver.exe

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=ja_JP.UTF-8
winpath() { local path=${1//\//\\}; echo "Z:$path"; }
tests/e2e/prepare-wine-prefix
wineserver -w
# One Wine server for the whole run, so that neither command pays for starting it.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
wine reg add "$key" /v InstallLocation /d "$(winpath "$game")" /f /reg:64 >/dev/null

# One patch run: start the patcher, press Start, read the message and the memory peaks, close.
patch_once() {
  wine "$patcher" &
  local pid=$! report
  if ! report=$(wine "$driver" wait 3600 dialog start box memory close-box gone); then
    kill "$pid" 2>/dev/null || true
    echo "patcher_bench: driving the patcher failed: $report" >&2
    return 1
  fi
  wait "$pid" || true
  report=${report//$'\r'/}
  [[ $report == *"パッチを適用しました。"* ]] || { echo "patcher_bench: the patch failed: $report" >&2; return 1; }
  sed -n 's/^peak working set KiB: //p' <<<"$report" >>"$work/peaks"
  sed -n 's/^peak private KiB: //p' <<<"$report" >>"$work/private-peaks"
}
copy_once() { wine "$plain_copy" "$@" "$(winpath "$content")" "$(winpath "$copy")"; }

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

echo "patcher_bench: $runs runs each of the patcher, the plain copy and the flushing copy, in turn, after one of each"
rm -f "$work/peaks" "$work/private-peaks"
patch_once
copy_once
copy_once --flush
patch_times=() copy_times=() flush_times=() ratios=() flush_ratios=()
ratio() { awk -v c="$1" -v p="$2" 'BEGIN { printf "%.3f", c / p }'; }
for ((run = 1; run <= runs; run++)); do
  patch_time=$(seconds patch_once)
  copy_time=$(seconds copy_once)
  flush_time=$(seconds copy_once --flush)
  patch_times+=("$patch_time") copy_times+=("$copy_time") flush_times+=("$flush_time")
  ratios+=("$(ratio "$copy_time" "$patch_time")") flush_ratios+=("$(ratio "$flush_time" "$patch_time")")
  echo "  run $run: patcher $patch_time s, plain copy $copy_time s, flushing copy $flush_time s"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak=$(sort -n "$work/peaks" | tail -n1)
private_peak=$(sort -n "$work/private-peaks" | tail -n1)
awk -v m="$mib" -v p="$(median "${patch_times[@]}")" -v c="$(median "${copy_times[@]}")" \
  -v f="$(median "${flush_times[@]}")" -v r="$(median "${ratios[@]}")" -v s="$(median "${flush_ratios[@]}")" \
  -v k="$peak" -v q="$private_peak" 'BEGIN {
    printf "patcher        median %7.3f s  %7.1f MiB/s\n", p, m / p
    printf "plain copy     median %7.3f s  %7.1f MiB/s\n", c, m / c
    printf "flushing copy  median %7.3f s  %7.1f MiB/s\n", f, m / f
    printf "speed ratio against the plain copy     median %.3f (copy time / patch time; the goal is at least 0.9)\n", r
    printf "speed ratio against the flushing copy  median %.3f\n", s
    printf "patcher peak working set %.1f MiB (the goal is below 16 MiB), peak private bytes %.1f MiB\n", k / 1024, q / 1024
  }'
