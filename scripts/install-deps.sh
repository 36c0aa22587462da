#!/usr/bin/env bash
# Installs the Debian packages Korvane3 needs to build, run and test; only what is missing.
#   install-deps.sh          build and run
#   install-deps.sh --test   also what the tests and benchmarks use
#   install-deps.sh --package   also what building the Debian package uses
set -euo pipefail

build_pkgs=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev qt6-translations-l10n
  libpcsclite-dev pcscd
  libx11-dev libxtst-dev libxkbfile-dev libxcb-xinput-dev
  libmicrohttpd-dev libsodium-dev
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev librapidcheck-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  vsmartcard-vpcd xvfb xauth x11-xkb-utils xdotool trayer openbox
  wrk nginx-light
)
# cpack's Debian generator finds the program's libraries with dpkg-shlibdeps, and the files to
# look at with file; dpkg-buildflags (dpkg-dev) gives Debian's hardening flags; lintian checks
# the package.
package_pkgs=(dpkg-dev file lintian)

pkgs=("${build_pkgs[@]}")
[ "${1:-}" = "--test" ] && pkgs+=("${test_pkgs[@]}")
[ "${1:-}" = "--package" ] && pkgs+=("${package_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installo: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
