#!/usr/bin/env bash
# Builds the Debian package of FREQ MOXEL from this tree:
#   ./package.sh [BUILD_DIR]      (default: build-deb)
# A release build configured for /usr, without the tests, packed by CMake's
# packaging (CPack DEB). Prints the path of the .deb it made.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$src/build-deb}")
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DFREQ_TESTS=OFF -DFREQ_BENCH=OFF -DFREQ_FUZZ=OFF >/dev/null
cmake --build "$out" -j"$jobs" >/dev/null
rm -f "$out"/package/*.deb
(cd "$out" && cpack -G DEB >/dev/null)
ls "$out"/package/*.deb
