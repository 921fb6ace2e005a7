#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds Quellivo and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
program="${QUELLIVO_BUILD_DIR:-build}/bin/Quellivo"
if [ ! -x "$program" ]; then
  echo "run.sh: the build did not produce $program" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "run.sh: no display found; run it under a virtual display: xvfb-run -a ./run.sh" >&2
  exit 1
fi
exec "$program"
