#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo as desktops and software centres read them: both
# pass their validators (appstreamcli even pedantically, with nothing but informational notes),
# every kind of file the window's lists take has its media type in the entry's MimeType, so
# file managers offer "Open with Quellivo" for it, the metainfo lists exactly those types, and
# both speak each language the window does.
#   desktop_entry_test.sh DESKTOP_ENTRY METAINFO
set -euo pipefail
desktop=$1 metainfo=$2
failures=0
fail() { echo "desktop entry test: $*" >&2; failures=$((failures + 1)); }

desktop-file-validate "$desktop" || fail "desktop-file-validate finds fault with $desktop"
validation=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "appstreamcli validate failed"
echo "$validation"
notes=$(grep -E '^[EWP]: ' <<<"$validation" || true)
[ -z "$notes" ] || fail "appstreamcli has more than informational notes: $notes"

# The window opens "%F", local files, any number of them.
grep -qx 'Exec=quellivo %F' "$desktop" || fail "Exec is '$(grep '^Exec=' "$desktop")', not 'quellivo %F'"
mimeTypes=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | LC_ALL=C sort)
[ -n "$mimeTypes" ] || fail "no MimeType"

# Each kind the window's lists take (engine/source_kinds.cpp), as shared-mime-info names it; of
# an ending it gives several types, the media ones (.ts is also Qt Linguist's text).
globs=/usr/share/mime/globs2
[ -f "$globs" ] || fail "no $globs (shared-mime-info)"
for extension in avi mp4 wmv mov mpg flv rm rmvb vob mkv webm m4v ts m2ts mts ogv 3g2 divx; do
  types=$(awk -F: -v glob="*.$extension" '$3 == glob && $2 !~ /^text\// { print $2 }' "$globs")
  [ -n "$types" ] || { fail "shared-mime-info knows no type for .$extension"; continue; }
  for type in $types; do
    grep -qxF "$type" <<<"$mimeTypes" || fail ".$extension is $type, which MimeType lacks"
  done
done
# The media types of today's containers by their own names too, as other programs send them.
for type in video/x-matroska video/webm video/mp2t video/x-m4v video/ogg video/3gpp2; do
  grep -qxF "$type" <<<"$mimeTypes" || fail "MimeType lacks $type"
done

mediaTypes=$(sed -n 's|^ *<mediatype>\(.*\)</mediatype>$|\1|p' "$metainfo" | LC_ALL=C sort)
[ "$mediaTypes" = "$mimeTypes" ] || fail "the metainfo's media types ($(echo $mediaTypes)) are not the MimeType ($(echo $mimeTypes))"
grep -q '<launchable type="desktop-id">'"$(basename "$desktop")"'</launchable>' "$metainfo" \
  || fail "the metainfo does not launch $(basename "$desktop")"

# The languages the window speaks: the entry's texts and every paragraph of the metainfo in each.
paragraphs=$(grep -c '^ *<p>$' "$metainfo")
for language in de fr es; do
  for key in Name GenericName Comment Keywords; do
    grep -q "^$key\[$language\]=." "$desktop" || fail "the desktop entry has no $key[$language]"
  done
  for element in name summary; do
    grep -q "<$element xml:lang=\"$language\">" "$metainfo" || fail "the metainfo has no $element in $language"
  done
  translated=$(grep -c "^ *<p xml:lang=\"$language\">$" "$metainfo" || true)
  [ "$translated" = "$paragraphs" ] || fail "the metainfo has $translated of its $paragraphs paragraphs in $language"
done

((failures == 0)) || exit 1
echo "desktop entry test: $(basename "$desktop") and $(basename "$metainfo") are as desktops expect"
