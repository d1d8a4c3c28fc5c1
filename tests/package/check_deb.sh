#!/usr/bin/env bash
# Checks the Debian package that package.sh made:
#   tests/package/check_deb.sh FILE.deb
# its control fields, that it holds every file of the installed tree (in
# Debian's places under /usr, owned by root, man pages gzipped), that the
# programs unpacked from it run, and that lintian finds no error in it
# (warnings are shown, not counted). Exit 1 on the first kind of fault.
set -uo pipefail
deb=${1:?usage: check_deb.sh FILE.deb}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(freq_moxel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
faults=0
fault() { echo "package check: $*" >&2; faults=$((faults + 1)); }

[ -f "$deb" ] || { fault "no package $deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = freq-moxel ] || fault "Package is not freq-moxel"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version"-* ]] || fault "Version is not $version-N"
[[ "$(dpkg-deb -f "$deb" Depends)" == *libc6* ]] || fault "Depends does not name libc6"

listing=$(dpkg-deb -c "$deb") || { fault "dpkg-deb cannot list $deb"; exit 1; }
while read -r name; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  grep -q " \./usr/$name\$" <<<"$listing" || fault "missing: /usr/$name"
done < "$src/tests/install/expected_files.txt"
if grep -v ' root/root ' <<<"$listing" | grep -q .; then
  fault "entries not owned by root: $(grep -v ' root/root ' <<<"$listing" | head -3)"
fi
if grep -E ' \./' <<<"$listing" | grep -v -E ' \./(usr/?.*)?$' | grep -q .; then
  fault "files outside /usr: $(grep -v -E ' \./(usr/?.*)?$' <<<"$listing" | head -3)"
fi
if grep ' \./usr/share/man/' <<<"$listing" | grep -E '\.[0-9]$' | grep -q .; then
  fault "manual pages not gzipped"
fi

unpacked=$(mktemp -d "${TMPDIR:-/tmp}/freq-deb.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
if dpkg-deb -x "$deb" "$unpacked"; then
  for program in freqdoor freqimp moxeread freqcfg; do
    shown=$(cd "$unpacked" && "$unpacked/usr/bin/$program" --version 2>&1)
    [ "$shown" = "$program (FREQ MOXEL) $version" ] ||
      fault "$program --version from the package says: $shown"
  done
  zcat "$unpacked/usr/share/man/man1/moxeread.1.gz" | grep -q -F '/\:usr/\:share/\:freq\-moxel/' ||
    fault "moxeread.1 does not name /usr/share/freq-moxel"
  grep -q -x 'ExecStart=/usr/bin/freqimp' "$unpacked/usr/share/freq-moxel/examples/freqimp.service" ||
    fault "examples/freqimp.service does not run /usr/bin/freqimp"
  grep -a -q -F '/usr/share/freq-moxel' "$unpacked/usr/bin/moxeread" ||
    fault "moxeread does not look for the guide in /usr/share/freq-moxel"
else
  fault "dpkg-deb cannot unpack $deb"
fi

if command -v lintian >/dev/null 2>&1; then
  report=$(lintian --fail-on error --no-tag-display-limit "$deb" 2>/dev/null)
  status=$?
  [ -n "$report" ] && echo "$report"
  [ $status -eq 0 ] || fault "lintian finds errors (exit $status)"
else
  echo "package check: lintian is not installed; the package was not linted (skipped)"
fi

if [ $faults -ne 0 ]; then
  echo "package check: $faults fault(s) in $deb" >&2
  exit 1
fi
echo "package check: $deb is complete and runs"
