#!/usr/bin/env bash
# The tool on the benchmark's segment-heavy package, written to a file: wall time and peak
# resident memory of `dovapkg validate` against `cat FILE > /dev/null` and of
# `dovapkg tile-image --all` against `cp`, all with the file in the page cache.
#
#   bench/tool_bench.sh BENCH_BINARY DOVAPKG [SCALE]   (./dev bench-tool [SCALE] runs it)
set -euo pipefail
bench=$1 dovapkg=$2 scale=${3:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/dova-tool-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
package=$work/segment.dovapkg
"$bench" --scale="$scale" --write-package="$package" 2>/dev/null
size=$(stat -c %s "$package")

# Prints "seconds kib" of the fastest of five runs of the command: wall time from the shell's
# microsecond clock (time(1) counts in hundredths, too coarse for a 20 ms validate), peak resident
# memory from time(1) for that run.
measure() {
  local best="" start end kib seconds
  for _ in 1 2 3 4 5; do
    rm -rf "$work/out" "$work/copy"
    sync -f "$work"  # the last run's writes and deletions are not charged to this one
    # Into the page cache again: this machine reclaims cached file pages within seconds even with
    # memory free, and a validate that meets a few evicted pages waits on the disk for each.
    cat "$package" >/dev/null
    start=$EPOCHREALTIME
    kib=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
    end=$EPOCHREALTIME
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [[ -z $best ]] || awk -v a="$seconds" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best="$seconds $kib"
    fi
  done
  echo "$best"
}

# Peak anonymous resident memory of one run, in KiB, sampled every few milliseconds. The peak
# resident set that time(1) reports also counts the pages of the mapped package file, which
# belong to the page cache (the kernel maps whole large folios of it on a touch), not to the
# process; the anonymous part is what the process itself holds.
peak_anon() {
  rm -rf "$work/out" "$work/copy"
  sync -f "$work"
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 kib
  while kill -0 "$pid" 2>/dev/null; do
    kib=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n $kib && $kib -gt $peak ]] && peak=$kib
    sleep 0.002
  done
  wait "$pid" || true
  echo "$peak"
}

cat "$package" >/dev/null  # into the page cache
read -r cat_s cat_kib < <(measure sh -c "cat '$package' >/dev/null")
read -r validate_s validate_kib < <(measure "$dovapkg" validate "$package")
read -r cp_s cp_kib < <(measure cp "$package" "$work/copy")
# What tile-image --all does besides copying: the images made durable, and a digest of each.
read -r cp_sync_s _ < <(measure sh -c "cp '$package' '$work/copy' && sync -f '$work/copy'")
read -r sha_s _ < <(measure openssl dgst -sha256 "$package")
read -r images_s images_kib < <(measure "$dovapkg" tile-image "$package" --all -o "$work/out")
validate_anon=$(peak_anon "$dovapkg" validate "$package")
images_anon=$(peak_anon "$dovapkg" tile-image "$package" --all -o "$work/out")

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
echo "package: $(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1048576 }') MiB (scale 1/$scale)"
printf '%-28s %9s %12s %12s\n' case "time (s)" "peak (MiB)" "anon (MiB)"
printf '%-28s %9s %12s %12s\n' "cat FILE > /dev/null" "$cat_s" "$(mib "$cat_kib")" -
printf '%-28s %9s %12s %12s\n' "dovapkg validate" "$validate_s" "$(mib "$validate_kib")" \
  "$(mib "$validate_anon")"
printf '%-28s %9s %12s %12s\n' "cp FILE" "$cp_s" "$(mib "$cp_kib")" -
printf '%-28s %9s %12s %12s\n' "cp FILE && sync -f" "$cp_sync_s" - -
printf '%-28s %9s %12s %12s\n' "openssl dgst -sha256 FILE" "$sha_s" - -
printf '%-28s %9s %12s %12s\n' "dovapkg tile-image --all" "$images_s" "$(mib "$images_kib")" \
  "$(mib "$images_anon")"
echo "validate time / cat: $(ratio "$validate_s" "$cat_s") (target 0.2)"
echo "validate peak anonymous memory: $(mib "$validate_anon") MiB (target 64 MiB plus the structure)"
echo "tile-image --all time / cp: $(ratio "$images_s" "$cp_s") (target 1.5)"
echo "tile-image --all time / (cp && sync): $(ratio "$images_s" "$cp_sync_s")"
echo "tile-image --all peak / file: $(ratio "$((images_kib * 1024))" "$size") (target 1.1)"
