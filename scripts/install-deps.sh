#!/usr/bin/env bash
# Installs the Debian packages Korvane3 needs to build, run and test; only what is missing.
#   install-deps.sh          build and run
#   install-deps.sh --test   also what the tests and benchmarks use
#   install-deps.sh --package   also what building the Debian package uses
# The same names serve Debian 12 (bookworm) and Debian 13 (trixie).
set -euo pipefail

build_pkgs=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev qt6-translations-l10n
  libpcsclite-dev pcscd
  libx11-dev libxtst-dev libxkbfile-dev libxcb-xinput-dev
  libmicrohttpd-dev libsodium-dev
)
# libclang-rt-dev: the sanitizer and libFuzzer run-time of the release's default clang (14 on
# Debian 12, 19 on Debian 13). procps: pgrep and ps, with which test.sh's guard and
# check-interrupt.sh follow what a stage started.
test_pkgs=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev clang libclang-rt-dev
  vsmartcard-vpcd xvfb xauth x11-xkb-utils xdotool trayer openbox
  wrk nginx-light procps
)
# Installed only where the release has them. clang-format-14: the tree is formatted by it (Debian
# 12's); Debian 13 has none, and there scripts/check-format.sh says so and skips.
test_optional_pkgs=(clang-format-14)
# cpack's Debian generator finds the program's libraries with dpkg-shlibdeps, and the files to
# look at with file; dpkg-buildflags (dpkg-dev) gives Debian's hardening flags; lintian checks
# the package.
package_pkgs=(dpkg-dev file lintian)

pkgs=("${build_pkgs[@]}")
optional=()
[ "${1:-}" = "--test" ] && pkgs+=("${test_pkgs[@]}") && optional+=("${test_optional_pkgs[@]}")
[ "${1:-}" = "--package" ] && pkgs+=("${package_pkgs[@]}")

# Both read the whole answer before judging it: grep -q in a pipe leaves as soon as it matches,
# and the writer's SIGPIPE would then fail the pipe (pipefail).
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }
# True when the package lists apt has now offer a version of the package.
available() {
  local re='Candidate: [^(]'
  [[ "$(apt-cache policy "$1" 2>/dev/null)" =~ $re ]]
}

missing=()
for p in "${pkgs[@]}"; do
  installed "$p" || missing+=("$p")
done
optional_missing=()
for p in "${optional[@]}"; do
  installed "$p" || optional_missing+=("$p")
done
# What to install: the missing packages, and the missing optional ones the lists offer.
wanted() {
  want=("${missing[@]}")
  local p
  for p in "${optional_missing[@]}"; do
    if available "$p"; then want+=("$p"); fi
  done
}
# An optional package the lists don't offer needs no update of the lists on every run; the
# lists are brought up to date when something else is missing, and then asked again.
wanted
[ ${#want[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
wanted
[ ${#want[@]} -eq 0 ] && exit 0
echo "Installo: ${want[*]}"
$SUDO apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
