#!/usr/bin/env bash
# Builds every program and test, runs the whole test suite, builds and checks
# the Debian package, builds the fuzz targets with clang and runs each
# briefly, then runs the suite for the other machines under emulation
# (./cross-test.sh; FREQ_CROSS=0 leaves that part out).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

tests/install_test_packages.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFREQ_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900

# The Debian package (./package.sh): its contents checked, unpacked and run,
# and linted (no lintian error).
package=$(./package.sh build-deb | tail -n 1)
tests/package/check_deb.sh "$package"

if command -v clang++ >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -DFREQ_FUZZ=ON -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz -j"$jobs"
  tests/fuzz/run_fuzzers.sh build-fuzz/fuzz "${FREQ_FUZZ_SECONDS:-60}"
else
  echo "clang++ missing: fuzz targets not built"
fi

if [ "${FREQ_CROSS:-1}" != 0 ]; then
  ./cross-test.sh
else
  echo "FREQ_CROSS=0: the cross run (./cross-test.sh) left out"
fi
