#!/usr/bin/env bash
# Installs what building, testing and packaging Quellivo needs (Debian 12), then configures
# and builds into build/ (not with --packages-only). Safe to run again: apt-get runs only when
# a package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev
  qt6-base-dev
  qt6-tools-dev qt6-l10n-tools  # lupdate and lrelease: the window's translations (ui/translations)
  qt6-translations-l10n         # Qt's own texts (file dialogs, buttons) in the window's languages
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  ffmpeg            # test fixtures and ffprobe judgements only; never run by the program
  # Tests only: readers that share no code with FFmpeg's demuxers judge the outputs too
  # (GStreamer's own demuxers, with libav's decoders only where GStreamer has none of its own).
  gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav dvdauthor mediainfo mkvtoolnix
  vlc-bin vlc-plugin-base  # VLC's program stream demuxer judges the MPEG-1 and DVD outputs' clocks
  dbus-daemon       # the window's desktop bus tests run a private session bus
  zsh               # the completion test loads quellivo-batch's completion into zsh too
  xvfb xauth        # lets ./run.sh show the window on a machine without a display
  dpkg-dev file lintian appstream desktop-file-utils  # ./scripts/package.sh: shlibdeps, checks
  shared-mime-info  # the desktop entry's test: which media types the window's files are
  python3-minimal   # ./test.sh: scripts/source_lengths.py
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = --packages-only ] && exit 0

buildDir=${QUELLIVO_BUILD_DIR:-build}
cmake -S . -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE="${QUELLIVO_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$buildDir" --parallel "$(nproc)"
