#!/usr/bin/env bash
# Installs the Debian packages the tests use (as root), or names the missing
# ones (otherwise); tests whose peer program is missing skip themselves.
set -u
packages=(libgtest-dev googletest python3-pyte tmux faketime libdbd-xbase-perl
          crashmail jamnntpd binkd clang libclang-rt-14-dev sqlite3 libsqlite3-dev
          telnet ansilove strace luit lintian groff-base)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then
  echo "Installing test packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/freq-apt.log 2>&1; then
    echo "Some test packages could not be installed (see /tmp/freq-apt.log); their tests skip."
  fi
else
  echo "Not root: these test packages are missing and their tests skip: ${missing[*]}"
fi
exit 0
