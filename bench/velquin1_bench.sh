#!/usr/bin/env bash
# Times velquin1.dll's DivX line (the encoder tab's command) against Debian's mencoder running the
# same line (with -demuxer lavf, its working path for files written by libavformat) and against the
# ffmpeg command doing the same conversion. Runs the three alternately, 5 times each, and prints the
# medians side by side with velquin1's time as a ratio of each. Targets: <= 0.5 of mencoder's time,
# <= 0.9 of ffmpeg's.
#
# Usage: bench/velquin1_bench.sh PATH/TO/velquin1.dll [runs]
set -euo pipefail
export LC_ALL=C

tool=${1:?usage: $0 PATH/TO/velquin1.dll [runs]}
runs=${2:-5}
tool=$(readlink -f "$tool")

# The reference program is installed here only, never by the set-up script.
if ! command -v mencoder >/dev/null; then
  echo "bench: installing Debian's mencoder for the reference runs"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends mencoder >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velquin1-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A 60 s 640x480 source of the kind the encoder tab takes most: H.264 + AAC in MP4.
source=$work/source.mp4
ffmpeg -nostdin -v error -y \
  -f lavfi -i testsrc2=size=640x480:rate=25:duration=60 \
  -f lavfi -i "sine=frequency=440:beep_factor=4:duration=60:sample_rate=44100" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 1500k -c:a aac -b:a 128k "$source"

divx_options=(-srate 32000 -stereo 0 -oac mp3lame -lameopts mode=2:cbr:br=128 -ovc lavc -ffourcc DX50
              -lavcopts vcodec=mpeg4 -ofps 24000/1001)

run_velquin1() { "$tool" "$source" -o "$work/v.divx" "${divx_options[@]}" </dev/null >/dev/null 2>"$work/v.err"; }
run_mencoder() { mencoder "$source" -demuxer lavf -o "$work/m.divx" "${divx_options[@]}" </dev/null >/dev/null 2>"$work/m.err"; }
# The same conversion in ffmpeg's terms, LAME at MEncoder's algorithm quality 5 as velquin1 uses it.
run_ffmpeg() {
  ffmpeg -nostdin -v error -y -i "$source" \
    -c:v mpeg4 -b:v 800k -g 250 -bf 0 -vtag DX50 -r 24000/1001 \
    -c:a libmp3lame -b:a 128k -compression_level:a 5 -ar 32000 -ac 2 -joint_stereo 0 \
    -f avi "$work/f.divx" </dev/null >/dev/null 2>"$work/f.err"
}

seconds() { date +%s.%N; }
time_one() {  # name → appends one wall time to $work/name.times
  local start end
  start=$(seconds)
  if ! "run_$1"; then
    echo "bench: $1 failed:" >&2
    cat "$work/${1:0:1}.err" >&2
    exit 1
  fi
  end=$(seconds)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$work/$1.times"
}

median() { sort -g "$work/$1.times" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
size_of() { stat -c %s "$1"; }

echo "bench: DivX line on a 60 s 640x480 H.264/AAC source, $runs runs each, alternating"
for ((i = 1; i <= runs; i++)); do
  for name in velquin1 mencoder ffmpeg; do time_one "$name"; done
done

v=$(median velquin1)
m=$(median mencoder)
f=$(median ffmpeg)
printf '%-10s %10s %12s %s\n' tool "median s" "output bytes" "runs (s)"
printf '%-10s %10s %12s %s\n' velquin1 "$v" "$(size_of "$work/v.divx")" "$(paste -sd' ' "$work/velquin1.times")"
printf '%-10s %10s %12s %s\n' mencoder "$m" "$(size_of "$work/m.divx")" "$(paste -sd' ' "$work/mencoder.times")"
printf '%-10s %10s %12s %s\n' ffmpeg "$f" "$(size_of "$work/f.divx")" "$(paste -sd' ' "$work/ffmpeg.times")"
awk -v v="$v" -v m="$m" -v f="$f" 'BEGIN {
  rm = v / m; rf = v / f
  printf "velquin1/mencoder time ratio: %.2f (target <= 0.50) %s\n", rm, (rm <= 0.5 ? "met" : "MISSED")
  printf "velquin1/ffmpeg   time ratio: %.2f (target <= 0.90) %s\n", rf, (rf <= 0.9 ? "met" : "MISSED")
}'
