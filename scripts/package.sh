#!/usr/bin/env bash
# Builds the Debian package korvane3_<version>_amd64.deb into the repository's folder, from an
# optimised build of the program alone (build-package/; cpack strips it). Install it with:
#   sudo apt install ./korvane3_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
rm -f build-package/korvane3_*.deb
(cd build-package && cpack -G DEB >/dev/null)
cp build-package/korvane3_*.deb .
ls korvane3_*.deb
