#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds Quellivo and runs every test: the
# source-length check (scripts/source_lengths.py), the whole suite in build/, then the tests
# labelled "sanitize" again in a second tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer (engine and tools only), then the tests labelled "tsan" (the
# transcoding core and both tools) in a third built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0
# No product file or function grown past what is read at once.
python3 scripts/source_lengths.py || status=1
(cd "${QUELLIVO_BUILD_DIR:-build}" && ctest --output-on-failure --parallel "$jobs" --timeout 900) || status=1

sanitizeDir=${QUELLIVO_SANITIZE_BUILD_DIR:-build-sanitize}
cmake -S . -B "$sanitizeDir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELLIVO_SANITIZE=ON -DQUELLIVO_BUILD_UI=OFF >/dev/null
cmake --build "$sanitizeDir" --parallel "$jobs"
(cd "$sanitizeDir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 1800 -L sanitize) || status=1

# Races between the decoding thread, the encoding threads and the muxer. FFmpeg's own libraries
# are not instrumented: what they do among their own threads is suppressed (see the file).
tsanDir=${QUELLIVO_TSAN_BUILD_DIR:-build-tsan}
tsanOptions="suppressions=$PWD/tests/tools/tsan.supp halt_on_error=1 second_deadlock_stack=1"
cmake -S . -B "$tsanDir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLIVO_TSAN=ON -DQUELLIVO_BUILD_UI=OFF >/dev/null
cmake --build "$tsanDir" --parallel "$jobs"
(cd "$tsanDir" && TSAN_OPTIONS="$tsanOptions" \
  ctest --output-on-failure --parallel "$jobs" --timeout 1800 -L tsan) || status=1
exit $status
