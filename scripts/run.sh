#!/usr/bin/env bash
# Installs what is missing, builds and starts Korvane3.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DKORVANE_BUILD_TESTS=OFF
if [ -x build/app/korvane3 ]; then
  exec build/app/korvane3 "$@"
fi
echo "Korvane3: compilato; il programma con la finestra non e' ancora disponibile."
