#!/bin/sh
# vrem-render's video against ffmpeg re-encoding the same video with the same
# settings (libx264's defaults, 4:2:0, BT.709, AAC), both timed in this run on
# 30 s of music-like sound at 1920x1080 and 60 frames a second; then the
# memory peak of a render and how it moves with the length of the audio.
# The two take turns, ROUNDS times (3 unless set), and each one's median is
# compared, so that a busy spell of the machine falls on both alike.
#   bench/video.sh [build/native/vrem-render]
set -eu
rounds=${ROUNDS:-3}

render=$(realpath "${1:-build/native/vrem-render}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vrem-bench-video-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP
cd "$work"

# A beat, a bass line and some noise, louder and softer: a scope that moves.
music() {
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "aevalsrc='0.6*sin(2*PI*55*t)*exp(-4*mod(t,0.5))+0.3*sin(2*PI*(220+110*sin(t))*t)':s=44100:d=$1" \
    -f lavfi -i "anoisesrc=a=0.05:d=$1:r=44100" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=c0" "$2"
}

# Prints "seconds peak-KiB" of a command.
measure() {
  /usr/bin/time -f "%e %M" -o times "$@" >/dev/null
  cat times
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

music 30 song.wav
: >render.times
: >ffmpeg.times
i=0
while [ "$i" -lt "$rounds" ]; do
  measure "$render" song.wav --size 1920x1080 --rate 60 -o render.mp4 >>render.times
  measure ffmpeg -nostdin -v error -y -i render.mp4 -c:v libx264 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac \
    reencode.mp4 >>ffmpeg.times
  i=$((i + 1))
done
render_s=$(cut -d' ' -f1 render.times | median)
render_kib=$(cut -d' ' -f2 render.times | sort -n | tail -1)
ffmpeg_s=$(cut -d' ' -f1 ffmpeg.times | median)
ffmpeg_kib=$(cut -d' ' -f2 ffmpeg.times | sort -n | tail -1)

music 300 long.wav
set -- $(measure "$render" long.wav --size 640x360 --duration 1 -o short-of-long.mp4)
long_kib=$2
set -- $(measure "$render" song.wav --size 640x360 --duration 5 -o short.gif)
gif5_kib=$2
set -- $(measure "$render" song.wav --size 640x360 -o long.gif)
gif30_kib=$2

awk -v r="$render_s" -v f="$ffmpeg_s" -v rk="$render_kib" -v fk="$ffmpeg_kib" \
    -v lk="$long_kib" -v g5="$gif5_kib" -v g30="$gif30_kib" 'BEGIN {
  printf "30 s of 1920x1080 at 60 frames a second (1800 frames), %d cores, median of %d\n", '"$(nproc)"', '"$rounds"'
  printf "  vrem-render to mp4          %6.2f s  %6.1f frames/s  peak %5.0f MiB\n", r, 1800 / r, rk / 1024
  printf "  ffmpeg re-encoding it        %6.2f s  %6.1f frames/s  peak %5.0f MiB\n", f, 1800 / f, fk / 1024
  printf "  ratio                        %6.2fx\n", r / f
  printf "memory peaks at 640x360\n"
  printf "  1 s of a 5-minute WAV, mp4  %6.0f MiB\n", lk / 1024
  printf "  GIF of 5 s                   %6.0f MiB\n", g5 / 1024
  printf "  GIF of 30 s                  %6.0f MiB\n", g30 / 1024
}'
