#!/usr/bin/env bash
# Builds the Debian package korvane3_<version>_amd64.deb into the repository's folder, from an
# optimised build of the program alone (build-package/; cpack strips it), compiled and linked with
# Debian's hardening flags as dpkg-buildflags gives them (fortified functions, stack protector,
# read-only relocations bound at start, position-independent executable), then checked with
# lintian: a hardening tag, or any error or warning, fails the script. Install it with:
#   sudo apt install ./korvane3_*.deb
# JOBS=n builds with n jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package

# Every hardening feature, bind-now included (Debian leaves it out unless asked).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$cppflags $(dpkg-buildflags --get CFLAGS)"
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
cmake --build build-package -j"${JOBS:-$(nproc)}"
rm -f build-package/korvane3_*.deb
(cd build-package && cpack -G DEB >/dev/null)
cp build-package/korvane3_*.deb .
deb=$(ls korvane3_*.deb)

# lintian runs as a plain user where it can; its informational tags (-I) are shown too.
report=$(lintian -I --fail-on none "$deb" || true)
[ -n "$report" ] && printf '%s\n' "$report"
if grep -qE '^[EW]: |hardening' <<<"$report"; then
  echo "lintian: il pacchetto $deb ha errori, avvisi o manca di protezioni" >&2
  exit 1
fi
echo "$deb"
