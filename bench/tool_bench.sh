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

# Prints "seconds kib" of the fastest of three runs of the command (wall time; peak RSS of that run).
measure() {
  local best="" line
  for _ in 1 2 3; do
    rm -rf "$work/out" "$work/copy"
    line=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
    if [[ -z $best ]] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best=$line
    fi
  done
  echo "$best"
}

cat "$package" >/dev/null  # into the page cache
read -r cat_s cat_kib < <(measure sh -c "cat '$package' >/dev/null")
read -r validate_s validate_kib < <(measure "$dovapkg" validate "$package")
read -r cp_s cp_kib < <(measure cp "$package" "$work/copy")
read -r images_s images_kib < <(measure "$dovapkg" tile-image "$package" --all -o "$work/out")

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
echo "package: $(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1048576 }') MiB (scale 1/$scale)"
printf '%-28s %9s %12s\n' case "time (s)" "peak (MiB)"
printf '%-28s %9s %12s\n' "cat FILE > /dev/null" "$cat_s" "$(mib "$cat_kib")"
printf '%-28s %9s %12s\n' "dovapkg validate" "$validate_s" "$(mib "$validate_kib")"
printf '%-28s %9s %12s\n' "cp FILE" "$cp_s" "$(mib "$cp_kib")"
printf '%-28s %9s %12s\n' "dovapkg tile-image --all" "$images_s" "$(mib "$images_kib")"
echo "validate time / cat: $(ratio "$validate_s" "$cat_s") (target 0.2)"
echo "validate peak: $(mib "$validate_kib") MiB (target 64 MiB plus the structure)"
echo "tile-image --all time / cp: $(ratio "$images_s" "$cp_s") (target 1.5)"
echo "tile-image --all peak / file: $(ratio "$((images_kib * 1024))" "$size") (target 1.1)"
