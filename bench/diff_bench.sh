#!/usr/bin/env bash
# `dovapkg diff` of two builds of the benchmark's segment-heavy package that differ in one byte of
# one segment, against hashing both files (`sha256sum A B`, and `openssl dgst -sha256 A B`, the
# digest the library computes), all with the files in the page cache. Wall times are the fastest
# of three runs, measured in one run of this script so that their ratio is meaningful on a busy
# machine.
#
#   bench/diff_bench.sh BENCH_BINARY DOVAPKG [SCALE]   (./dev bench-diff [SCALE] runs it)
set -euo pipefail
bench=$1 dovapkg=$2 scale=${3:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/dova-diff-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
a=$work/a.dovapkg b=$work/b.dovapkg
"$bench" --scale="$scale" --write-package="$a" 2>/dev/null
size=$(stat -c %s "$a")

# The second build: one byte in the middle of the file inverted. Segment data fill nearly all of
# the file, so the byte is one segment's; the diff below proves it.
cp "$a" "$b"
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 "$a" | tr -d ' ')
printf "$(printf '\\%03o' $((255 - byte)))" | dd of="$b" bs=1 seek="$offset" conv=notrunc status=none
stat_line=$("$dovapkg" diff "$a" "$b" --stat || true)
if [[ $stat_line != "segment: 0 added, 0 removed, 1 changed, 0 reordered" ]]; then
  echo "diff_bench: the changed byte is not one segment's: $stat_line" >&2
  exit 1
fi

# Prints the seconds of the fastest of three runs of the command.
measure() {
  local best="" s
  for _ in 1 2 3; do
    s=$(/usr/bin/time -f '%e' "$@" 2>&1 >/dev/null | tail -1)
    if [[ -z $best ]] || awk -v x="$s" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$s; fi
  done
  echo "$best"
}

cat "$a" "$b" >/dev/null  # into the page cache
sha_s=$(measure sha256sum "$a" "$b")
openssl_s=$(measure openssl dgst -sha256 "$a" "$b")
# diff exits 1: the packages differ.
diff_s=$(measure sh -c "'$dovapkg' diff '$a' '$b'; [ \$? -eq 1 ]")

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { if (y > 0) printf "%.2f", x / y; else print "-" }'; }
echo "packages: 2 x $(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1048576 }') MiB (scale 1/$scale), one segment differs"
printf '%-32s %9s\n' case "time (s)"
printf '%-32s %9s\n' "sha256sum A B" "$sha_s"
printf '%-32s %9s\n' "openssl dgst -sha256 A B" "$openssl_s"
printf '%-32s %9s\n' "dovapkg diff A B" "$diff_s"
echo "diff time / sha256sum: $(ratio "$diff_s" "$sha_s") (target 2)"
echo "diff time / openssl dgst: $(ratio "$diff_s" "$openssl_s") (target 2)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
