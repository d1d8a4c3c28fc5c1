#!/usr/bin/env bash
# Builds the test suite for 64-bit ARM (aarch64), 32-bit ARM (armhf) and a
# big-endian machine (s390x) with Debian's cross compilers and runs it under
# qemu-user through binfmt_misc; then runs it once natively with the portable
# OS paths (FREQ_PORTABLE_OS=ON). Prints per target what passed, failed and
# skipped, and exits non-zero when any target has a failure.
#
#   ./cross-test.sh                   every target
#   ./cross-test.sh aarch64 portable  only those
#
# As root it installs what it needs: the cross compilers, qemu-user-static,
# binfmt-support, the target's libfaketime (unpacked where the target's loader
# looks, /usr/lib/<triplet>/faketime) and the host packages of the tests;
# it mounts binfmt_misc when missing and registers the qemu handlers.
# GoogleTest is built for each target from /usr/src/googletest.
#
# The targets are built and tested side by side (FREQ_CROSS_JOBS cores in
# all, by default every core); logs are kept in build-cross/<target>/.
set -uo pipefail
cd "$(dirname "$0")"
src=$PWD
out=${FREQ_CROSS_DIR:-$src/build-cross}
jobs=${FREQ_CROSS_JOBS:-$(nproc 2>/dev/null || echo 2)}

all_targets=(aarch64 armhf s390x portable)
declare -A triplet=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
declare -A deb_arch=([aarch64]=arm64 [armhf]=armhf [s390x]=s390x)
declare -A qemu_name=([aarch64]=aarch64 [armhf]=arm [s390x]=s390x)

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  case " ${all_targets[*]} " in *" $t "*) ;; *) echo "unknown target: $t (known: ${all_targets[*]})"; exit 2 ;; esac
done

log() { printf '== %s\n' "$*"; }
is_root() { [ "$(id -u)" = 0 ]; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
emulated_targets() { for t in "${targets[@]}"; do [ "$t" != portable ] && echo "$t"; done; }

install_packages() {
  local want=() missing=() t
  for t in $(emulated_targets); do want+=("g++-${triplet[$t]}"); done
  [ ${#want[@]} -gt 0 ] && want+=(qemu-user-static binfmt-support)
  want+=(cmake g++ libgtest-dev googletest)
  for p in "${want[@]}"; do installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    if ! is_root; then echo "not root and missing: ${missing[*]}"; return 1; fi
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null 2>&1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$out/apt.log" 2>&1 ||
      { echo "apt-get install failed (see $out/apt.log)"; return 1; }
  fi
  tests/install_test_packages.sh
}

# The target's own libfaketime, where its loader expands /usr/$LIB/faketime.
# Its Debian package is unpacked rather than installed: a foreign
# architecture's libc6 must match the host's version to the letter, which the
# archive does not always offer.
install_target_faketime() {
  local t archs=() fetch=()
  for t in $(emulated_targets); do
    [ -e "/usr/lib/${triplet[$t]}/faketime/libfaketime.so.1" ] || fetch+=("$t")
  done
  [ ${#fetch[@]} -eq 0 ] && return 0
  if ! is_root; then echo "not root: no libfaketime for ${fetch[*]}; their faketime tests skip"; return 0; fi
  for t in "${fetch[@]}"; do archs+=(-o "APT::Architectures::=${deb_arch[$t]}"); done
  mkdir -p "$out/debs" && chmod 777 "$out/debs"
  log "fetching libfaketime for ${fetch[*]}"
  ( cd "$out/debs" &&
    apt-get -qq -o "APT::Architectures::=$(dpkg --print-architecture)" "${archs[@]}" update >/dev/null 2>&1 &&
    for t in "${fetch[@]}"; do
      apt-get -qq -o "APT::Architectures::=$(dpkg --print-architecture)" "${archs[@]}" \
        download "libfaketime:${deb_arch[$t]}" >/dev/null 2>&1 || exit 1
      dpkg-deb -x libfaketime_*_"${deb_arch[$t]}".deb / || exit 1
    done ) || echo "libfaketime for ${fetch[*]} could not be fetched; their faketime tests skip"
}

setup_binfmt() {
  local t q
  [ -z "$(emulated_targets)" ] && return 0
  if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    is_root || { echo "binfmt_misc is not mounted and this is not root"; return 1; }
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || return 1
  fi
  for t in $(emulated_targets); do
    q=qemu-${qemu_name[$t]}
    if [ ! -e "/proc/sys/fs/binfmt_misc/$q" ]; then
      is_root || { echo "no binfmt handler $q and this is not root"; return 1; }
      update-binfmts --import "$q" >/dev/null 2>&1
      update-binfmts --enable "$q" >/dev/null 2>&1
    fi
    grep -qx enabled "/proc/sys/fs/binfmt_misc/$q" 2>/dev/null ||
      { echo "binfmt handler $q is not enabled"; return 1; }
  done
}

# The reason a skipped test gave (GoogleTest's message, or a script's
# "skipped: ..." line), from ctest's full log.
skip_reason() {
  awk -v name="$2" '
    $2 == "Testing:" && $3 == name { inside = 1; next }
    !inside { next }
    /<end of output>/ { exit }
    took { print; exit }
    /: Skipped$/ { took = 1; next }
    /^skipped: / { sub(/^skipped: /, ""); print; exit }' "$1" 2>/dev/null
}

# Builds and tests one target; its outcome goes to $out/<target>/summary.
run_target() {
  local t=$1 dir=$out/$1 build_jobs=$2 test_jobs=$3
  local toolchain=() env=() gtest_prefix=()
  rm -rf "$dir/build" && mkdir -p "$dir"
  : >"$dir/summary"
  if [ "$t" = portable ]; then
    toolchain=(-DFREQ_PORTABLE_OS=ON)
  else
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/${triplet[$t]}.cmake")
    env=(FREQ_TEST_EMULATED="$t")
    if [ ! -e "$dir/gtest/lib/libgtest.a" ]; then
      { cmake -S /usr/src/googletest -B "$dir/gtest-build" "${toolchain[@]}" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/gtest" &&
        cmake --build "$dir/gtest-build" -j"$build_jobs" &&
        cmake --install "$dir/gtest-build"; } >"$dir/gtest.log" 2>&1 ||
        { echo "build failed: GoogleTest (see $dir/gtest.log)" >"$dir/summary"; return 1; }
    fi
    gtest_prefix=(-DCMAKE_PREFIX_PATH="$dir/gtest")
  fi
  { cmake -S "$src" -B "$dir/build" "${toolchain[@]}" "${gtest_prefix[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$dir/build" -j"$build_jobs"; } >"$dir/build.log" 2>&1 ||
    { echo "build failed (see $dir/build.log)" >"$dir/summary"; return 1; }
  sed -n 's/^-- Tests without libfaketime: \(.*\)/libfaketime: \1; its tests take the test clock/p' \
    "$dir/build.log" >>"$dir/summary"
  if grep -q 'warning:' "$dir/build.log"; then
    echo "compiler warnings: $(grep -c 'warning:' "$dir/build.log") (see $dir/build.log)" >>"$dir/summary"
  fi
  env "${env[@]}" ctest --test-dir "$dir/build" -j"$test_jobs" --timeout 900 \
      --output-on-failure >"$dir/ctest.log" 2>&1
  local rc=$?
  {
    grep -E '^[0-9]+% tests passed' "$dir/ctest.log"
    local line name
    grep -E '\((Skipped|Not Run|Disabled)\)$' "$dir/ctest.log" | while read -r line; do
      name=${line#* - }; name=${name% (*}
      echo "skipped: $line: $(skip_reason "$dir/build/Testing/Temporary/LastTest.log" "$name")"
    done
    sed -n '/The following tests FAILED:/,$p' "$dir/ctest.log" | grep -E '\((Failed|Timeout|SEGFAULT|Subprocess|Exception|Child|OTHER)' |
      sed 's/^[[:space:]]*/failed: /'
  } >>"$dir/summary"
  return $rc
}

# "passed failed skipped" of one target from its ctest log.
counts() {
  local log=$out/$1/ctest.log total failed skipped
  read -r failed total < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log" 2>/dev/null)
  [ -z "${total:-}" ] && { echo "- - -"; return; }
  skipped=$(grep -cE '\((Skipped|Not Run|Disabled)\)$' "$log")
  echo "$((total - failed - skipped)) $failed $skipped"
}

mkdir -p "$out"
start=$(date +%s)
install_packages || exit 1
install_target_faketime
setup_binfmt || exit 1

# The targets run side by side; each gets a share of the cores for its build
# and twice that many tests at once (emulated tests wait on each other's
# processes as much as they compute).
n=${#targets[@]}
share=$(( jobs / n )); [ "$share" -lt 1 ] && share=1
declare -A pid
for t in "${targets[@]}"; do
  log "$t: building and testing (logs in $out/$t)"
  run_target "$t" "$share" $((share * 2)) &
  pid[$t]=$!
done
status=0
declare -A rc
for t in "${targets[@]}"; do
  wait "${pid[$t]}"; rc[$t]=$?
done
elapsed=$(( $(date +%s) - start ))

for t in "${targets[@]}"; do
  echo
  log "$t"
  cat "$out/$t/summary"
done
echo
printf '%-10s %8s %8s %8s\n' target passed failed skipped
sum_p=0 sum_f=0 sum_s=0
for t in "${targets[@]}"; do
  read -r p f s < <(counts "$t")
  printf '%-10s %8s %8s %8s\n' "$t" "$p" "$f" "$s"
  { [ "${rc[$t]}" != 0 ] || [ "$f" != 0 ]; } && status=1
  [ "$p" != - ] && sum_p=$((sum_p + p)) sum_f=$((sum_f + f)) sum_s=$((sum_s + s))
done
printf 'cross run: %d min %d s\n' $((elapsed / 60)) $((elapsed % 60))
echo "cross: $sum_p passed, $sum_f failed, $sum_s skipped"
exit $status
