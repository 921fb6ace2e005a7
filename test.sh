#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds Quellivo and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cd "${QUELLIVO_BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 900
