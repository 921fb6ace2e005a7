#!/usr/bin/env bash
# Builds the Debian package with ./scripts/package.sh (which also runs the validators and
# lintian) and checks it the way a user's machine meets it: the files and links it holds,
# Depends covering every library its programs load, apt resolving it; then unpacks it into a
# temporary root and runs the window from there, offscreen, converting one file on each tab
# (velquin1.dll on the encoder tab, velquin2.dll on the decoder tab). Nothing is installed
# into this machine's own /usr.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION DRIVER_PLUGIN_DIR BATCH_BUILT(0|1)
set -euo pipefail
source=$1 build=$2 version=$3 plugins=$4 batch=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/quellivo-package-test-XXXXXX")
work=$(readlink -f "$work")
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

QUELLIVO_BUILD_DIR=$build "$source/scripts/package.sh" >"$work/package.log" 2>&1 \
  || { tail -n 80 "$work/package.log"; fail "scripts/package.sh failed"; }
grep -E '^(W|E|I): |Validation' "$work/package.log" || true

arch=$(dpkg --print-architecture)
deb=$build/quellivo_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb"
debs=("$build"/quellivo_*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "more than one package in $build: ${debs[*]}"
for field in Package:quellivo Version:"$version" Architecture:"$arch" Section:video; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "${field%%:*} is '$value', not '${field#*:}'"
done

# Exactly these files, owned by root, with the modes Debian expects; nothing else.
expected=(
  ./usr/bin/quellivo
  ./usr/lib/quellivo/Quellivo ./usr/lib/quellivo/velquin1.dll ./usr/lib/quellivo/velquin2.dll
  ./usr/share/applications/quellivo.desktop
  ./usr/share/metainfo/example.quellivo.quellivo.metainfo.xml
  ./usr/share/man/man1/quellivo.1.gz
  ./usr/share/doc/quellivo/copyright ./usr/share/doc/quellivo/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/quellivo.png"); done
if [ "$batch" = 1 ]; then
  expected+=(./usr/bin/quellivo-batch ./usr/lib/quellivo/quellivo-batch ./usr/share/man/man1/quellivo-batch.1.gz
    ./usr/share/bash-completion/completions/quellivo-batch)
fi
dpkg-deb -c "$deb" >"$work/contents"
diff <(printf '%s\n' "${expected[@]}" | sort) <(awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort) \
  || fail "the package's files differ from the expected list (< expected, > packaged)"
awk '$2 != "root/root"' "$work/contents" | grep . && fail "files not owned by root"
while read -r mode owner size date time path rest; do
  case $path in
    */) want=drwxr-xr-x ;;
    ./usr/bin/*) want=lrwxrwxrwx ;;
    ./usr/lib/quellivo/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done <"$work/contents"

root=$work/root
dpkg-deb -x "$deb" "$root"
for launcher in quellivo $([ "$batch" = 1 ] && echo quellivo-batch); do
  target=$(readlink "$root/usr/bin/$launcher")
  program=$([ "$launcher" = quellivo ] && echo Quellivo || echo "$launcher")
  [ "$target" = "../lib/quellivo/$program" ] || fail "bin/$launcher leads to '$target'"
done

# The desktop entry opens files (file managers' "Open with Quellivo") of every video kind the
# window's lists take, and the metainfo declares the same media types.
desktopEntry=$root/usr/share/applications/quellivo.desktop
grep -qx 'Exec=quellivo %F' "$desktopEntry" || fail "the desktop entry's Exec is not 'quellivo %F'"
mimeTypes=";$(sed -n 's/^MimeType=//p' "$desktopEntry")"
for type in video/x-msvideo video/mp4 video/x-ms-wmv video/quicktime video/mpeg video/x-flv application/vnd.rn-realmedia; do
  [[ $mimeTypes == *";$type;"* ]] || fail "the desktop entry's MimeType lacks $type"
  grep -qF "<mediatype>$type</mediatype>" "$root"/usr/share/metainfo/*.metainfo.xml || fail "the metainfo lacks $type"
done

# Depends names the package of every library a program of the package loads directly.
depends=$(dpkg-deb -f "$deb" Depends)
dependNames=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
owner() {  # the package holding a library, with or without the merged /usr in its path
  local path=$1
  local found
  found=$({ dpkg -S "$path" || dpkg -S "${path#/usr}" || dpkg -S "/usr$path"; } 2>/dev/null) || return 0
  echo "${found%%:*}"
}
ldconfig -p >"$work/libraries"
for program in "$root"/usr/lib/quellivo/*; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v so="$soname" '$1 == so { print $NF; exit }' "$work/libraries")
    [ -n "$path" ] || fail "$(basename "$program") needs $soname, which this machine does not have"
    package=$(owner "$(readlink -f "$path")")
    [ -n "$package" ] || package=$(owner "$path")
    [ -n "$package" ] || fail "no package holds $path"
    grep -qxF "$package" <<<"$dependNames" || fail "Depends ($depends) lacks $package for $soname of $(basename "$program")"
  done
done

# The tools load libavfilter only when a conversion first filters: no program needs it, yet
# Depends names it.
filterLibrary=$(awk '$1 ~ /^libavfilter\.so\.[0-9]+$/ { print $NF; exit }' "$work/libraries")
[ -n "$filterLibrary" ] || fail "this machine has no libavfilter"
filterPackage=$(owner "$(readlink -f "$filterLibrary")")
[ -n "$filterPackage" ] || filterPackage=$(owner "$filterLibrary")
grep -qxF "$filterPackage" <<<"$dependNames" || fail "Depends ($depends) lacks $filterPackage, which the tools load to filter"

apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get cannot resolve the package"; }
grep -Eq '^Inst quellivo |quellivo is already the newest version' "$work/apt.log" \
  || { cat "$work/apt.log"; fail "apt-get would not install quellivo"; }

# The window from the unpacked root, started through its launcher from an unrelated folder.
mkdir "$work/in" "$work/out" "$work/tmp" "$work/elsewhere"
media() { ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 "$@"; }
media -c:v mpeg4 -q:v 4 -c:a aac -f mp4 "$work/in/holiday.mp4"
media -c:v mpeg4 -vtag DX50 -q:v 4 -c:a libmp3lame -b:a 128k -f avi "$work/in/clip.divx"
status=0
# No session bus: the runs of the test tell no desktop the test may be run in.
(cd "$work/elsewhere" && env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  QT_QPA_GENERIC_PLUGINS=quellivopackagedriver TMPDIR="$work/tmp" LANGUAGE= LC_ALL=C.UTF-8 \
  QUELLIVO_DRIVE_ENCODE="$work/in/holiday.mp4" QUELLIVO_DRIVE_DECODE="$work/in/clip.divx" \
  QUELLIVO_DRIVE_OUT="$work/out" QUELLIVO_DRIVE_REPORT="$work/report" \
  timeout -k 10 600 "$root/usr/bin/quellivo" </dev/null >"$work/program.log" 2>&1) || status=$?
report() { cat "$work/report" 2>/dev/null; cat "$work/program.log"; }
[ "$status" -eq 0 ] || { report; fail "the packaged window ended with status $status"; }
success="Success conversion, Output files save in the output folder."
expectedReport="program $(readlink -f "$root/usr/lib/quellivo/Quellivo")
encoder message $success
encoder output $work/out/holiday.divx
decoder message $success
decoder output $work/out/clip.mp4
done"
[ "$(cat "$work/report")" = "$expectedReport" ] \
  || { diff <(echo "$expectedReport") "$work/report" || true; cat "$work/program.log"; fail "the window did not convert as expected"; }

# The packaged window speaks the user's language, with Qt's own texts from the system's Qt
# translations (the package recommends them).
[[ ",$(dpkg-deb -f "$deb" Recommends)," == *",qt6-translations-l10n,"* ]] \
  || fail "the package does not recommend qt6-translations-l10n"
for expected in "de|DivX-Encoder | Konvertieren | Suchen in:" "fr|Encodeur DivX | Convertir | Voir dans :" \
                "es|Codificador DivX | Convertir | Ver en:"; do
  language=${expected%%|*}
  status=0
  (cd "$work/elsewhere" && env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
    QT_QPA_GENERIC_PLUGINS=quellivopackagedriver LANGUAGE= LC_ALL="${language}_$(tr a-z A-Z <<<"$language").UTF-8" \
    QUELLIVO_DRIVE_TEXTS=1 QUELLIVO_DRIVE_REPORT="$work/texts" \
    timeout -k 10 120 "$root/usr/bin/quellivo" </dev/null >"$work/program.log" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { cat "$work/program.log"; fail "the packaged window in $language ended with status $status"; }
  seen=$(sed -n 's/^texts //p' "$work/texts")
  [ "$seen" = "${expected#*|}" ] || { cat "$work/texts"; fail "the packaged window in $language reads '$seen'"; }
done

# What each tool wrote, as ffprobe sees it: "format seconds video/tag audio", "-" for none.
probe() {
  local file=$1 format seconds video tag audio
  entries() { ffprobe -v error "$@" -of default=nw=1:nk=1 "$file"; }
  { read -r format; read -r seconds; } < <(entries -show_entries format=format_name,duration) || return 1
  { read -r video; read -r tag; } < <(entries -select_streams v:0 -show_entries stream=codec_name,codec_tag_string) || true
  read -r audio < <(entries -select_streams a:0 -show_entries stream=codec_name) || true
  echo "$format $(LC_ALL=C printf '%.0f' "$seconds") ${video:--}/${tag:--} ${audio:--}"
}
expectProbe() {
  local seen
  seen=$(probe "$1") || fail "ffprobe cannot read $1"
  [ "$seen" = "$2" ] || fail "$(basename "$1") is '$seen', not '$2'"
}
expectProbe "$work/out/holiday.divx" "avi 2 mpeg4/DX50 mp3"
expectProbe "$work/out/clip.mp4" "mov,mp4,m4a,3gp,3g2,mj2 2 mpeg4/mp4v aac"
[ "$(ls -A "$work/out" | wc -l)" -eq 2 ] || fail "the output folder holds more than the two outputs: $(ls -A "$work/out")"

if [ "$batch" = 1 ]; then
  mkdir "$work/batch"
  (cd "$work/elsewhere" && "$root/usr/bin/quellivo-batch" --version </dev/null) | grep -qF "$version" \
    || fail "quellivo-batch --version does not name $version"
  (cd "$work/elsewhere" && TMPDIR="$work/tmp" timeout -k 10 300 "$root/usr/bin/quellivo-batch" \
    --decode mp3 --to "$work/batch" "$work/in/clip.divx" </dev/null >"$work/batch.log" 2>&1) \
    || { cat "$work/batch.log"; fail "the packaged quellivo-batch failed"; }
  expectProbe "$work/batch/clip.mp3" "mp3 2 -/- mp3"
  # The packaged completion, loaded into bash as bash-completion loads it, offers the packaged
  # program's formats after --decode.
  replies=$(cd "$work/elsewhere" && PATH="$root/usr/bin:$PATH" bash --norc --noprofile -c '
    source "$1"
    COMP_WORDS=(quellivo-batch --decode mp) COMP_CWORD=2
    _quellivo_batch quellivo-batch mp --decode
    printf "%s\n" "${COMPREPLY[@]}"' bash "$root/usr/share/bash-completion/completions/quellivo-batch" | LC_ALL=C sort | paste -sd' ')
  [ "$replies" = "mp3 mp4 mpeg1" ] || fail "the packaged completion offers '$replies' after --decode mp"
fi
echo "package test: $deb holds what it should, resolves, and runs from $root"
