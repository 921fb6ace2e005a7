#!/usr/bin/env bash
# Times velquin1.dll's DivX line (the encoder tab's command) against Debian's mencoder running the
# same line (with -demuxer lavf, its working path for files written by libavformat) and against the
# ffmpeg command doing the same conversion. Runs the three alternately, 5 times each, and prints the
# medians side by side with velquin1's time as a ratio of each, per source. Targets: <= 0.5 of
# mencoder's time, <= 0.9 of ffmpeg's.
#
# It also times decoding the source's video alone on one thread (ffmpeg into the null muxer), the
# floor for any tool whose video decoder runs on one thread, shown as a fraction of mencoder's time.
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

# Two 60 s sources of the kinds the encoder tab takes: H.264 + AAC in MP4 (decoding dominates),
# and MJPEG + PCM in AVI, the kind of source MEncoder's own DivX line was measured on (encoding dominates).
make_sources() {
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc2=size=640x480:rate=25:duration=60 \
    -f lavfi -i "sine=frequency=440:beep_factor=4:duration=60:sample_rate=44100" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 1500k -c:a aac -b:a 128k "$work/h264_aac.mp4"
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc2=size=640x360:rate=25:duration=60 \
    -f lavfi -i "sine=frequency=440:beep_factor=4:duration=60:sample_rate=44100" -ac 2 \
    -c:v mjpeg -q:v 4 -pix_fmt yuvj420p -c:a pcm_s16le "$work/mjpeg_pcm.avi"
}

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

# Video decoding alone, on one thread, nothing written.
run_decode() { ffmpeg -nostdin -v error -threads 1 -i "$source" -an -f null - </dev/null >/dev/null 2>"$work/d.err"; }

# One run: wall time to $work/NAME.times and CPU time (user + system) to $work/NAME.cpu. The CPU time
# shows the work done whatever else the machine is busy with; the wall time is what the targets judge.
time_one() {
  local timing
  TIMEFORMAT='%R %U %S'
  if ! timing=$( { time "run_$1"; } 2>&1 ); then
    echo "bench: $1 failed on $source:" >&2
    cat "$work/${1:0:1}.err" >&2
    exit 1
  fi
  echo "$timing" | awk '{ printf "%.3f\n", $1 }' >>"$work/$1.times"
  echo "$timing" | awk '{ printf "%.3f\n", $2 + $3 }' >>"$work/$1.cpu"
}

median() { sort -g "$work/$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
size_of() { stat -c %s "$1"; }
# Ratios of the runs made next to each other in each round, and their median: runs close in time
# share the machine's slow spells, so these move less than the ratio of the medians when it is busy.
paired() {
  paste "$work/$1.times" "$work/$2.times" | awk '{ printf "%.2f\n", $1 / $2 }' >"$work/paired"
  echo "$(median paired) (rounds: $(paste -sd' ' "$work/paired"))"
}

make_sources
echo "bench: the DivX line, $runs runs of each program per source, alternating; $(nproc) cores"
for source in "$work/h264_aac.mp4" "$work/mjpeg_pcm.avi"; do
  rm -f "$work"/*.times "$work"/*.cpu
  for ((i = 1; i <= runs; i++)); do
    for name in velquin1 mencoder ffmpeg decode; do time_one "$name"; done
  done
  v=$(median velquin1.times)
  m=$(median mencoder.times)
  f=$(median ffmpeg.times)
  d=$(median decode.times)
  echo
  echo "source: $(basename "$source") (60 s); load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  %-10s %10s %10s %12s  %s\n' tool "median s" "median cpu" "output bytes" "wall times (s)"
  for name in velquin1 mencoder ffmpeg; do
    printf '  %-10s %10s %10s %12s  %s\n' "$name" "$(median "$name.times")" "$(median "$name.cpu")" \
      "$(size_of "$work/${name:0:1}.divx")" "$(paste -sd' ' "$work/$name.times")"
  done
  printf '  %-10s %10s %10s %12s  %s\n' decode "$d" "$(median decode.cpu)" - "$(paste -sd' ' "$work/decode.times")"
  awk -v v="$v" -v m="$m" -v f="$f" -v d="$d" 'BEGIN {
    rm = v / m; rf = v / f
    printf "  velquin1/mencoder time ratio: %.2f (target <= 0.50) %s\n", rm, (rm <= 0.5 ? "met" : "MISSED")
    printf "  velquin1/ffmpeg   time ratio: %.2f (target <= 0.90) %s\n", rf, (rf <= 0.9 ? "met" : "MISSED")
    printf "  decode/mencoder   time ratio: %.2f (one-thread video decoding alone)\n", d / m
  }'
  echo "  paired velquin1/mencoder: $(paired velquin1 mencoder)"
  echo "  paired velquin1/ffmpeg:   $(paired velquin1 ffmpeg)"
  echo "  paired decode/mencoder:   $(paired decode mencoder)"
done
