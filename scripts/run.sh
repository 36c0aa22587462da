#!/usr/bin/env bash
# Installs what is missing, builds and starts Korvane3.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DKORVANE_BUILD_TESTS=OFF
exec build/app/korvane3 "$@"
