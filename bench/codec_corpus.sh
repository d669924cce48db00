#!/usr/bin/env bash
# Builds the codec benchmark's corpus from this machine's own files: English text from
# /usr/share/doc, x86-64 ELF libraries from /usr/lib, Windows PE files from Wine's DLLs, about
# 50 MB in all (a third each), one file per source file as archive entries would be.
#
#   bench/codec_corpus.sh OUT [MB]
#     OUT  folder to fill (made if missing; text/, elf/ and pe/ below it)
#     MB   total size in megabytes (default 50)
set -euo pipefail

out=${1:?usage: codec_corpus.sh OUT [MB]}
total=${2:-50}
share=$((total * 1024 * 1024 / 3))
mkdir -p "$out/text" "$out/elf" "$out/pe"

# copy_files KIND: "size path" lines on standard input, copied into OUT/KIND until its share is
# full. Files below 1 KiB and above 8 MiB are left out, so no single file dominates a kind.
copy_files() {
  local kind=$1 used=0 n=0 path size
  while read -r size path; do
    [ "$size" -ge 1024 ] && [ "$size" -le $((8 * 1024 * 1024)) ] || continue
    [ $((used + size)) -le "$share" ] || continue
    n=$((n + 1))
    cp "$path" "$out/$kind/$n-$(basename "$path")"
    used=$((used + size))
  done
  echo "codec_corpus: $kind: $n files, $used bytes"
}

# Text: the plain documents, then the compressed change logs unpacked.
find /usr/share/doc -type f ! -name '*.gz' ! -name '*.html' -printf '%s %p\n' | sort -k2 | copy_files text
if [ "$(du -sb "$out/text" | cut -f1)" -lt $((share / 2)) ]; then
  for gz in $(find /usr/share/doc -type f -name '*.gz' | sort); do
    gzip -dc "$gz" >"$out/text/$(echo "$gz" | tr / _ | sed 's/\.gz$//')" 2>/dev/null || true
    [ "$(du -sb "$out/text" | cut -f1)" -lt "$share" ] || break
  done
fi

find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -printf '%s %p\n' | sort -k2 | copy_files elf
find /usr/lib/x86_64-linux-gnu/wine -name '*.dll' -type f -printf '%s %p\n' | sort -k2 | copy_files pe
du -sh "$out"
