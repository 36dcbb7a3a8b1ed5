#!/bin/sh
# Installs what the build, the tests and the tools need on Debian. Idempotent:
# when everything is present it only checks and returns.
#   scripts/install-deps.sh          build + tests (native, sanitizers, Wine)
#   scripts/install-deps.sh tools    also the host tools' libraries (sound, images, video)
#                                    and what packaging and the tools' tests use (a
#                                    sound server, key presses)
#   scripts/install-deps.sh web      also emscripten, Chromium, Node.js and the browser
#                                    test's npm packages (tests/web/node_modules)
# Several of the words may be given at once.
set -eu

packages="cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb xauth"
tool_packages="pkg-config libsndfile1-dev libpng-dev libsdl2-dev libcli11-dev ffmpeg zip
  help2man dpkg-dev file lintian desktop-file-utils man-db
  libasound2-dev libpulse-dev pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  dbus-daemon xdotool
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libcairo2-dev
  fonts-dejavu-core time valgrind"
web_packages="emscripten chromium fonts-dejavu-core ffmpeg"
for part in "$@"; do
  case "$part" in
    tools) packages="$packages $tool_packages" ;;
    web)
      packages="$packages $web_packages"
      # Node.js may come from elsewhere than Debian; only a missing one is installed.
      command -v node >/dev/null || packages="$packages nodejs"
      command -v npm >/dev/null || packages="$packages npm"
      web=1
      ;;
    *) echo "$0: unknown part: $part" >&2; exit 2 ;;
  esac
done

# The browser test's packages, at the versions its lock file names.
install_npm_packages() {
  [ -n "${web:-}" ] || return 0
  dir="$(dirname "$0")/../tests/web"
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
     [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "installing the browser test's npm packages into $dir/node_modules" >&2
    npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >/dev/null
  fi
}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  install_npm_packages
  exit 0
fi

echo "installing:$missing" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
install_npm_packages
