#!/usr/bin/env bash
# Builds the Debian package build/quellivo_<version>_amd64.deb: installs what is missing
# (scripts/setup.sh --packages-only), builds a release tree of the installed programs only,
# lets CPack make the package (Depends from dpkg-shlibdeps), then checks it the way Debian
# would: desktop-file-validate and appstreamcli validate --pedantic on what it installs, lintian on the
# package. Safe to run again; exits non-zero when the package is not built or a check fails.
#   QUELLIVO_BUILD_DIR          where the .deb goes (build)
#   QUELLIVO_PACKAGE_BUILD_DIR  the release tree (the former with "-package" after it)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --packages-only

# Files and folders of the package get their permissions from here.
umask 022
buildDir=${QUELLIVO_BUILD_DIR:-build}
tree=${QUELLIVO_PACKAGE_BUILD_DIR:-$buildDir-package}
mkdir -p "$buildDir"

# Built as Debian builds its packages: its compiler and linker flags decide optimisation and
# hardening; no debug info, as the package ships stripped programs. The release date is the
# last commit's, so building the same commit again gives the same package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxFlags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldFlags=$(dpkg-buildflags --get LDFLAGS)
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && commitTime=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$commitTime
fi
# ccache when the machine has it; an empty launcher also undoes an earlier run's ccache.
launcher=$(command -v ccache || true)
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_FLAGS="$cxxFlags" -DCMAKE_EXE_LINKER_FLAGS="$ldFlags" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$tree" --target quellivo_installables --parallel "$(nproc)"

rm -f "$tree"/quellivo_*.deb
(cd "$tree" && cpack -G DEB >cpack.log 2>&1) || { cat "$tree/cpack.log"; echo "package: cpack failed" >&2; exit 1; }
built=("$tree"/quellivo_*.deb)
[ -f "${built[0]}" ] || { cat "$tree/cpack.log"; echo "package: cpack made no package" >&2; exit 1; }
rm -f "$buildDir"/quellivo_*.deb
cp "${built[0]}" "$buildDir/"
deb=$buildDir/$(basename "${built[0]}")

# What desktops and software centres read must pass their validators.
check=$(mktemp -d "${TMPDIR:-/tmp}/quellivo-package-XXXXXX")
trap 'rm -rf "$check"' EXIT
dpkg-deb -x "$deb" "$check"
status=0
for desktop in "$check"/usr/share/applications/*.desktop; do
  desktop-file-validate "$desktop" || { echo "package: desktop-file-validate failed on $(basename "$desktop")" >&2; status=1; }
done
# Software centres show what the pedantic checks ask for, so only informational notes may remain.
for metainfo in "$check"/usr/share/metainfo/*.metainfo.xml; do
  validated=1
  validation=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || validated=0
  echo "$validation"
  if [ "$validated" -eq 0 ] || grep -qE '^[EWP]: ' <<<"$validation"; then
    echo "package: appstreamcli validate --pedantic finds more than informational notes in $(basename "$metainfo")" >&2
    status=1
  fi
done
lintian --fail-on error "$deb" || { echo "package: lintian reports errors" >&2; status=1; }
[ "$status" -eq 0 ] || exit 1
echo "package: $deb"
