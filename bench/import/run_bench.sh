#!/bin/bash
# Import utility benchmarks. Usage:
#   run_bench.sh FREQIMP FREQREQ FREQCFG [SCRATCH] [COPY_MB]
# 1. 100,000 requests, 10,000 arrived (small files, JAM notices), inbound
#    directory of 20,000 files, against the same with 80,000 inbound files
#    (goal: at most 1.3x).
# 2. 400,000 requests (40,000 arrived, 80,000 inbound) against 1. (goal: at
#    most 4.5x).
# 3. Copying one arrived file of COPY_MB MiB (default 1024) against cp of
#    the same file on the same disk (goal: within 1.2x). freqimp's copy is
#    on disk before the inbound file is deleted, so the like-for-like
#    reference is cp followed by a sync of the copy; plain cp, which leaves
#    the data in the page cache, is shown too.
# 4. 1,000,000 waiting requests, none arrived, against LC_ALL=C sort of the
#    same 1,000,000 keys: with the index present (goal: within 4x) and with
#    FILES.CDX absent, built at the start of the run (goal: within 6x).
# 5. One arrived file of SHARED_MB MiB (default 256) waiting for 100
#    requests by 100 callers, against the same file for one request (goal:
#    one copy, not 100: well under 2x).
# BENCH_PARTS names the parts to run (default "sizes waiting copy shared":
# 1 and 2, 4, 3, 5). Each size runs BENCH_RUNS times (default 3), taking turns; the
# best run counts. Wall-clock and processor times are both reported: the wall clock
# of these runs is mostly the disk's sync latency.
set -euo pipefail
freqimp=$(realpath "$1") freqreq=$(realpath "$2") freqcfg=$(realpath "$3")
scratch=${4:-$(mktemp -d /tmp/freqimp-bench-XXXXXX)}
copy_mb=${5:-1024}
py=/usr/bin/python3
scale=${BENCH_SCALE:-1}  # divide every count by this, for a quick check
mkdir -p "$scratch"
export FREQ_WAIT_SCALE=0

paths_text() {  # $1 installation directory
  cat <<TEXT
[paths]
msgbase_type = 2
msgbase_path = $1/JAM/FREQ
netmail_dir = $1/NET/
inbound_dir = $1/IN/
download_dir = $1/DL/
filelist_dir = $1/
log_file = $1/FREQ.LOG
hudson_board = 1
own_address = 2:250/1
pastdue_days = 30000
daily_limit = 5
TEXT
}

# Builds the seed installation $1: $2 requests, every ($2/$3)-th arrived,
# inbound padded with unrequested files up to $4.
seed() {
  local dir=$1 records=$2 arrived=$3 inbound=$4
  rm -rf "$dir"; mkdir -p "$dir"/IN "$dir"/DL "$dir"/JAM "$dir"/NET
  paths_text "$dir" > "$dir/paths.txt"
  (cd "$dir" && "$freqcfg" write paths.txt . >/dev/null)
  (cd "$dir" && "$freqreq" --count "$records" 'R%06d.ZIP' 'R%06d.ZIP  1234  A requested file' 'JOHN Q. PUBLIC')
  "$py" - "$dir/IN" "$records" "$arrived" "$inbound" <<'PY'
import os, sys
inbound, records, arrived, total = sys.argv[1], *map(int, sys.argv[2:])
step = records // arrived
for i in range(arrived):
    with open(os.path.join(inbound, "R%06d.ZIP" % (i * step)), "wb") as f:
        f.write(b"arrived file %d\n" % i * 20)
for i in range(total - arrived):
    with open(os.path.join(inbound, "X%07d.ZIP" % i), "wb") as f:
        f.write(b"x")
PY
}

# Copies seed $1 to run directory $2 with its paths pointed there. Every
# copy is made before any timed run: removing many files just before a run
# slows the file creations of that run on some file systems (ext4 without a
# journal skips recently freed inodes one by one), which would be measured
# as ours.
prepare() {
  local seed_dir=$1 run_dir=$2
  rm -rf "$run_dir"; cp -a "$seed_dir" "$run_dir"
  paths_text "$run_dir" > "$run_dir/paths.txt"
  (cd "$run_dir" && "$freqcfg" write paths.txt . >/dev/null)
}

# One freqimp run in the prepared run directory $1: prints its wall-clock
# seconds and its processor seconds (user + system), which the disk's
# sync latency does not blur.
timed_run() {
  local run_dir=$1 times
  sync
  times=$( { TIMEFORMAT='%R %U %S'; time (cd "$run_dir" && "$freqimp" > output.txt); } 2>&1 )
  local wall cpu
  read -r wall user system <<< "$times"
  cpu=$(echo "$user + $system" | bc)
  local delivered; delivered=$(ls "$run_dir/DL" | grep -c '^R' || true)
  echo "    $(basename "$run_dir"): delivered $delivered files in $wall s ($cpu s processor)" >&2
  echo "$wall $cpu"
}

min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

ratio() { echo "scale=3; $1 / $2" | bc; }

parts=" ${BENCH_PARTS:-sizes waiting copy shared} "
runs=${BENCH_RUNS:-3}
if [[ $parts == *" sizes "* ]]; then
echo "seeding (this takes a while)..." >&2
seed "$scratch/s100k_20k" $((100000 / scale)) $((10000 / scale)) $((20000 / scale))
seed "$scratch/s100k_80k" $((100000 / scale)) $((10000 / scale)) $((80000 / scale))
seed "$scratch/s400k" $((400000 / scale)) $((40000 / scale)) $((80000 / scale))
for i in $(seq "$runs"); do
  prepare "$scratch/s100k_20k" "$scratch/a$i"
  prepare "$scratch/s100k_80k" "$scratch/b$i"
  prepare "$scratch/s400k" "$scratch/c$i"
done
sync
# The three sizes take turns, so that a slow phase of the disk meets all.
declare -A wall cpu
for i in $(seq "$runs"); do
  for size in a b c; do
    read -r w p <<< "$(timed_run "$scratch/$size$i")"
    wall[$size]=$(min "${wall[$size]:-}" "$w")
    cpu[$size]=$(min "${cpu[$size]:-}" "$p")
  done
done
echo "best of $runs, wall-clock (processor) seconds:"
echo "  100,000 records, 20,000 inbound: ${wall[a]} (${cpu[a]})"
echo "  100,000 records, 80,000 inbound: ${wall[b]} (${cpu[b]})"
echo "  400,000 records, 80,000 inbound: ${wall[c]} (${cpu[c]})"
echo "inbound 80k vs 20k:   $(ratio "${wall[b]}" "${wall[a]}")x wall, $(ratio "${cpu[b]}" "${cpu[a]}")x processor (goal <= 1.3)"
echo "records 400k vs 100k: $(ratio "${wall[c]}" "${wall[a]}")x wall, $(ratio "${cpu[c]}" "${cpu[a]}")x processor (goal <= 4.5)"
rm -rf "$scratch"/s100k_20k "$scratch"/s100k_80k "$scratch"/s400k "$scratch"/[abc][0-9]*
fi

# ---------------------------------------------- a million waiting requests
if [[ $parts == *" waiting "* ]]; then
dir=$scratch/waiting
waiting=$((1000000 / scale))
rm -rf "$dir"; mkdir -p "$dir"/IN "$dir"/DL "$dir"/JAM "$dir"/NET
paths_text "$dir" > "$dir/paths.txt"
(cd "$dir" && "$freqcfg" write paths.txt . >/dev/null)
echo "seeding $waiting waiting requests..." >&2
(cd "$dir" && "$freqreq" --count "$waiting" 'R%07d.ZIP' 'R%07d.ZIP  1234  A requested file' 'JOHN Q. PUBLIC')
for i in $(seq 0 999); do : > "$dir/IN/X$i.ZIP"; done  # unrequested files
cp "$dir/FILES.CDX" "$scratch/waiting.cdx"
seq -f 'R%07g.ZIP' 0 $((waiting - 1)) > "$scratch/keys.txt"
seconds() {  # command...: wall-clock seconds of one run
  local start end; start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
  echo "$end - $start" | bc
}
import_with_index() { (cd "$dir" && "$freqimp"); }
import_without_index() { rm -f "$dir/FILES.CDX"; (cd "$dir" && "$freqimp"); }
sort_keys() { LC_ALL=C sort "$scratch/keys.txt"; }
with="" without="" sorted=""
for _ in $(seq "$runs"); do
  with=$(min "$with" "$(seconds import_with_index)")
  without=$(min "$without" "$(seconds import_without_index)")
  sorted=$(min "$sorted" "$(seconds sort_keys)")
done
cp "$scratch/waiting.cdx" "$dir/FILES.CDX"
echo "$waiting waiting requests, none arrived, best of $runs: freqimp $with s, without FILES.CDX $without s; LC_ALL=C sort of the keys $sorted s"
echo "with index vs sort:    $(ratio "$with" "$sorted")x (goal <= 4)"
echo "without index vs sort: $(ratio "$without" "$sorted")x (goal <= 6)"
rm -rf "$dir" "$scratch/waiting.cdx" "$scratch/keys.txt"
fi

# ------------------------------------------------------------ the copy
if [[ $parts == *" copy "* ]]; then
free_mb=$(( $(df --output=avail -k "$scratch" | tail -1) / 1024 ))
if [ "$free_mb" -lt $(( copy_mb * 4 + 512 )) ]; then
  copy_mb=$(( (free_mb - 512) / 4 ))
  echo "disk short: copying $copy_mb MiB instead" >&2
fi
dir=$scratch/copy
rm -rf "$dir"; mkdir -p "$dir"/IN "$dir"/DL "$dir"/JAM "$dir"/NET
paths_text "$dir" > "$dir/paths.txt"
(cd "$dir" && "$freqcfg" write paths.txt . >/dev/null)
head -c $(( copy_mb * 1048576 )) /dev/urandom > "$scratch/big.src"
# Seconds of a command run on the source file $1, which each contender gets
# fresh and read into the page cache once (the arrived file was just
# written by the mailer).
copy_time() {  # source command...
  local source=$1; shift
  sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  cat "$source" > /dev/null
  local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N)
  echo "$end - $start" | bc
}
fresh_source() {  # $1 path: a new copy of the source, on disk
  rm -f "$1"; cp "$scratch/big.src" "$1"; sync
}
run_import_copy() {
  rm -f "$dir/DL/BIG.ZIP" "$dir"/FILES.*
  (cd "$dir" && "$freqreq" BIG.ZIP 'BIG.ZIP  one big file' 'JOHN Q. PUBLIC')
  fresh_source "$dir/IN/BIG.ZIP"
  copy_time "$dir/IN/BIG.ZIP" sh -c "cd '$dir' && '$freqimp' > /dev/null"
}
cp_plain() {
  rm -f "$scratch/big.cp"; fresh_source "$scratch/in.src"
  copy_time "$scratch/in.src" cp "$scratch/in.src" "$scratch/big.cp"
}
cp_synced() {
  rm -f "$scratch/big.cp"; fresh_source "$scratch/in.src"
  copy_time "$scratch/in.src" sh -c "cp '$scratch/in.src' '$scratch/big.cp' && sync '$scratch/big.cp'"
}
# The whole of freqimp's work on the file: copy, on disk, source deleted.
cp_synced_removed() {
  rm -f "$scratch/big.cp"; fresh_source "$scratch/in.src"
  copy_time "$scratch/in.src" sh -c "cp '$scratch/in.src' '$scratch/big.cp' && sync '$scratch/big.cp' && rm '$scratch/in.src'"
}
imp="" plain="" synced="" moved=""
for _ in 1 2 3; do  # the contenders take turns
  imp=$(min "$imp" "$(run_import_copy)")
  plain=$(min "$plain" "$(cp_plain)")
  synced=$(min "$synced" "$(cp_synced)")
  moved=$(min "$moved" "$(cp_synced_removed)")
done
echo "copy of $copy_mb MiB, best of 3: freqimp $imp s; cp $plain s; cp + sync $synced s; cp + sync + rm of the source $moved s"
echo "copy vs cp + sync: $(ratio "$imp" "$synced")x (goal <= 1.2); vs cp + sync + rm: $(ratio "$imp" "$moved")x; vs plain cp: $(ratio "$imp" "$plain")x"
fi

# ------------------------------------------------ one file, many requests
if [[ $parts == *" shared "* ]]; then
shared_mb=${SHARED_MB:-256}
dir=$scratch/shared
head -c $(( shared_mb * 1048576 )) /dev/urandom > "$scratch/shared.src"
run_shared() {  # $1 requests: seconds of the run that delivers the file to them
  rm -rf "$dir"; mkdir -p "$dir"/IN "$dir"/DL "$dir"/JAM "$dir"/NET
  paths_text "$dir" > "$dir/paths.txt"
  (cd "$dir" && "$freqcfg" write paths.txt . >/dev/null)
  for i in $(seq "$1"); do
    (cd "$dir" && "$freqreq" SHARED.ZIP 'SHARED.ZIP  one file for many' "CALLER NUMBER $i")
  done
  cp "$scratch/shared.src" "$dir/IN/SHARED.ZIP"; sync
  local start end; start=$(date +%s.%N)
  (cd "$dir" && "$freqimp" > output.txt); end=$(date +%s.%N)
  local told; told=$(grep -c "Writing Message to" "$dir/output.txt" || true)
  echo "    $1 requests: $(ls "$dir/DL" | grep -c SHARED) copy, $told notices" >&2
  echo "$end - $start" | bc
}
one="" many=""
for _ in $(seq "$runs"); do
  one=$(min "$one" "$(run_shared 1)")
  many=$(min "$many" "$(run_shared 100)")
done
echo "one file of $shared_mb MiB, best of $runs: for 1 request $one s, for 100 requests $many s"
echo "100 requests vs 1: $(ratio "$many" "$one")x (goal: one copy, well under 2x)"
rm -rf "$dir" "$scratch/shared.src"
fi
rm -rf "$scratch"
