#!/usr/bin/env bash
# Compares `ovra create --method code` and `ovra extract` of the codec corpus with tar + xz -6
# and tar + bzip2 -9 of the same folder, in the same run: size, and create and extract time as
# ratios to ovra's. Then reports the peak resident memory of `ovra extract` streaming one coded
# entry of 1 GiB (the target is below 16 MiB).
#
#   bench/coded_tools_bench.sh [OVRA] [MB] [RUNS] [BIG_MB]
#     OVRA    the tool (default build/host/tools/ovra)
#     MB      size of the corpus made by bench/codec_corpus.sh (default 50)
#     RUNS    runs per measurement; the best is used (default 3)
#     BIG_MB  size of the single large entry (default 1024)
set -euo pipefail
cd "$(dirname "$0")/.."

ovra=$(realpath "${1:-build/host/tools/ovra}")
megabytes=${2:-50}
runs=${3:-3}
big=${4:-1024}
[ -x "$ovra" ] || { echo "coded_tools_bench: $ovra not found (build the host preset first)" >&2; exit 1; }
for tool in tar xz bzip2 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "coded_tools_bench: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/coded-tools-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds of the best of $runs runs of the shell command line "$1", with 3 decimals; "$2" runs
# before each (to clear what the last run left).
best_of() {
  local command=$1 before=${2:-true} best="" start end t i
  for ((i = 0; i < runs; i++)); do
    eval "$before"
    start=$(date +%s.%N)
    eval "$command" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "coded_tools_bench: making a corpus of $megabytes MB in $work"
bench/codec_corpus.sh "$work/corpus" "$megabytes" >/dev/null
input=$(du -sb "$work/corpus" | cut -f1)
cd "$work"

create_ovra=$(best_of "'$ovra' create --no-progress --method code corpus.ovra corpus")
create_xz=$(best_of "tar cf - corpus | xz -6 > corpus.tar.xz")
create_bz=$(best_of "tar cf - corpus | bzip2 -9 > corpus.tar.bz2")
extract_ovra=$(best_of "'$ovra' extract --no-progress corpus.ovra -C out" "rm -rf out")
extract_xz=$(best_of "mkdir -p out && xz -dc corpus.tar.xz | tar xf - -C out" "rm -rf out")
extract_bz=$(best_of "mkdir -p out && bzip2 -dc corpus.tar.bz2 | tar xf - -C out" "rm -rf out")
rm -rf out

row() {
  awk -v l="$1" -v s="$2" -v n="$input" -v c="$3" -v x="$4" -v co="$create_ovra" -v xo="$extract_ovra" \
    'BEGIN { printf "%-22s %11d  %5.1f%%  create %7.2f s (%5.2fx)  extract %7.2f s (%5.2fx)\n", l, s, 100 * s / n, c, c / co, x, x / xo }'
}
echo "coded_tools_bench: $input input bytes; sizes, and times as ratios to ovra's (best of $runs)"
row "ovra --method code" "$(stat -c %s corpus.ovra)" "$create_ovra" "$extract_ovra"
row "tar + xz -6" "$(stat -c %s corpus.tar.xz)" "$create_xz" "$extract_xz"
row "tar + bzip2 -9" "$(stat -c %s corpus.tar.bz2)" "$create_bz" "$extract_bz"
rm -rf corpus corpus.ovra corpus.tar.xz corpus.tar.bz2

# One entry of BIG_MB MiB: lines of 128 bytes, a fixed text between two changing numbers, so the
# coder has work to do throughout.
echo "coded_tools_bench: one coded entry of $big MiB"
mkdir big
awk -v mb="$big" 'BEGIN {
  srand(1); line = ""; for (i = 0; i < 64; i++) line = line sprintf("%c", 65 + int(rand() * 26));
  for (n = 0; n < mb * 1024 * 1024 / 128; n++) printf "%08d %s %053d\n", n, line, n * 7919 % 1000003 }' >big/large.bin
start=$(date +%s.%N)
"$ovra" create --no-progress --method code big.ovra big
end=$(date +%s.%N)
rm -rf big
/usr/bin/time -f "%M %e" -o rss.txt "$ovra" extract --no-progress big.ovra -C out
read -r rss seconds <rss.txt
awk -v s="$(stat -c %s out/large.bin)" -v a="$(stat -c %s big.ovra)" -v k="$rss" -v e="$seconds" -v c="$start" -v d="$end" \
  'BEGIN { printf "ovra extract of one %d-byte coded entry (archive %d bytes, made in %.1f s): %.1f s, peak RSS %.1f MiB (target below 16 MiB)\n", s, a, d - c, e, k / 1024 }'
