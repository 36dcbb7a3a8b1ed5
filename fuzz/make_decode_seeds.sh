#!/bin/sh
# Seeds for the decode fuzzer, made by ffmpeg rather than kept as binaries: a
# short tone in each common format and layout, Ogg streams chained and MP3
# files joined at two rates.
#   make_decode_seeds.sh FOLDER
set -eu
out=$1
mkdir -p "$out"
seed() {
  name=$1 rate=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=0.3:r=$rate" "$@" "$out/$name"
}
seed mono.wav 8000 -ac 1
seed stereo.flac 44100 -ac 2
seed stereo.mp3 44100 -ac 2
seed stereo.ogg 44100 -ac 2
seed stereo.opus 48000 -ac 2
seed stereo.aac 44100 -ac 2
seed surround.m4a 48000 -ac 6
seed three.wv 44100 -ac 3
seed stereo.mka 44100 -ac 2
seed surround.ac3 48000 -ac 6
seed quad.aiff 22050 -ac 4
seed low.mp3 22050 -ac 1
seed low.ogg 22050 -ac 1
cat "$out/stereo.ogg" "$out/low.ogg" >"$out/chained.ogg"
cat "$out/stereo.mp3" "$out/low.mp3" >"$out/joined.mp3"
