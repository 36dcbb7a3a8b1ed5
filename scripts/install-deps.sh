#!/bin/sh
# Installs what the build, the tests and the tools need on Debian. Idempotent:
# when everything is present it only checks and returns.
#   scripts/install-deps.sh          build + tests (native, sanitizers, Wine)
#   scripts/install-deps.sh tools    also the host tools' libraries (sound, images, video)
#                                    and what their tests start: a sound server, key presses
set -eu

packages="cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb xauth"
tool_packages="pkg-config libsndfile1-dev libpng-dev libsdl2-dev libcli11-dev ffmpeg zip
  libasound2-dev libpulse-dev pulseaudio pulseaudio-utils xdotool"
[ "${1:-}" = tools ] && packages="$packages $tool_packages"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
