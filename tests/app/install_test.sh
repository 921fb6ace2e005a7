#!/usr/bin/env bash
# Installs the build into a temporary prefix and starts the installed program offscreen
# through its launcher: the window must come up and run from the program folder that holds
# both tools, and both installed tools must work there.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quellivo-install-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

programDir=$prefix/lib/quellivo
for file in Quellivo velquin1.dll velquin2.dll; do
  [ -f "$programDir/$file" ] && [ -x "$programDir/$file" ] || fail "$programDir/$file is missing or not executable"
done
[ -L "$prefix/bin/quellivo" ] || fail "no launcher at bin/quellivo"
[ "$(readlink -f "$prefix/bin/quellivo")" = "$(readlink -f "$programDir/Quellivo")" ] || fail "the launcher does not lead to the program"
desktop=$prefix/share/applications/quellivo.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Exec=quellivo' "$desktop" || grep -q '^Exec=quellivo' "$desktop" || fail "the desktop entry does not start the launcher"
grep -q '^Icon=quellivo' "$desktop" || fail "the desktop entry names no icon"
for size in 16 22 24 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/quellivo.png" ] || fail "no ${size}x${size} icon"
done

# Start it the way a user on the path would, from an unrelated folder, without a display.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen quellivo >"$work/program.log" 2>&1 &
pid=$!
sleep 1.5
kill -0 "$pid" 2>/dev/null || { cat "$work/program.log"; fail "the installed program did not stay up"; }
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = "$(readlink -f "$programDir/Quellivo")" ] || fail "the program runs from $exe, not from its program folder"
# The window looks for its tools beside its own executable.
toolDir=$(dirname "$exe")
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=

# Both tools work from there: a source made now, probed by the second tool and converted by the first.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 \
  -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a libmp3lame -f avi "$work/source.avi"
probe=$("$toolDir/velquin2.dll" -i "$work/source.avi" </dev/null 2>&1 || true)
grep -q 'Duration: 00:00:01' <<<"$probe" || { echo "$probe"; fail "the installed velquin2.dll did not describe the source"; }
"$toolDir/velquin1.dll" "$work/source.avi" -o "$work/out.divx" -oac mp3lame -ovc lavc -ffourcc DX50 </dev/null >"$work/v1.log" 2>&1 \
  || { cat "$work/v1.log"; fail "the installed velquin1.dll failed"; }
[ -s "$work/out.divx" ] || fail "the installed velquin1.dll wrote nothing"

# quellivo-batch beside them, on the path through its own launcher, with its man page; it runs
# the installed tools from the program folder.
[ -f "$programDir/quellivo-batch" ] && [ -x "$programDir/quellivo-batch" ] || fail "$programDir/quellivo-batch is missing or not executable"
[ "$(readlink -f "$prefix/bin/quellivo-batch")" = "$(readlink -f "$programDir/quellivo-batch")" ] || fail "no launcher at bin/quellivo-batch"
[ -f "$prefix/share/man/man1/quellivo-batch.1.gz" ] || fail "no man page for quellivo-batch"
mkdir "$work/batch"
(cd "$work/elsewhere" && PATH="$prefix/bin:$PATH" quellivo-batch --decode mp3 --to "$work/batch" "$work/source.avi" \
  </dev/null >"$work/batch.log" 2>&1) || { cat "$work/batch.log"; fail "the installed quellivo-batch failed"; }
[ -s "$work/batch/source.mp3" ] || { cat "$work/batch.log"; fail "the installed quellivo-batch wrote nothing"; }
echo "install test: installed into $prefix, started from $exe, both tools and quellivo-batch work"
