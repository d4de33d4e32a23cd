#!/usr/bin/env bash
# Benchmark of the XZ decoder beside Debian's liblzma: guest instructions per output byte under
# qemu-arm with the instruction-counting plugin, the LZMA decoder's own share, code size and
# deepest stack; with --host, wall time on the host in paired runs. Prints figures; decides
# nothing.
#
# usage: lib/xz/bench/run_bench.sh [--host RUNS]   (after scripts/build; ORVIK_BUILD_DIR as there)
#
# Payloads (payloads.py; made once under BUILD/xz-bench, deterministic), packed as
# tools/pack_image.py packs a kernel (CRC32 check, ARM branch converter, LZMA2 preset 9 with a
# 32 MiB dictionary):
#   arm-1M    the first 1 MiB of the ARM-state code corpus: no repeats to copy cheaply
#   arm-23.5M the ARM-state code corpus repeated to 23.5 MiB, the size of a large kernel
#   text      23.5 MiB of text (C++ library headers)
#
# Counting: each program runs once in "baseline" mode (reading the files, buffers, decoder
# set-up and release, writing the output) and once in "decode" mode; the difference is the
# decode alone. The decoded bytes are compared with the payload afterwards by cmp, outside the
# counted process. The LZMA decoder's share is a third run counting only the instructions
# inside its code (lib/xz: xz_dec_lzma2 and the ARM symbol decoder xz_lzma_arm; liblzma: its
# lzma_decoder object), its address range read from the program's linker map. liblzma's LZMA decoder also calls the C library's
# memcpy and memmove, which lie outside that range; the copies of the C library are counted
# apart, for all callers together.
#
# The liblzma column needs Debian's armhf liblzma:
#   dpkg --add-architecture armhf && apt-get update && apt-get install liblzma-dev:armhf
# (scripts/setup does this); without it the column is left out.
set -euo pipefail

host_runs=0
if [ "${1:-}" = "--host" ]; then
  host_runs=${2:?"--host needs a number of paired runs"}
fi

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=${ORVIK_BUILD_DIR:-$top/build}
bench_bin=$build/target-build/lib/xz/bench
work=$build/xz-bench
mkdir -p "$work"

plugin=$build/tools/insncount/libinsncount.so
cmake --build "$build" --target insncount xz_host_bench >/dev/null
if [ -f /usr/lib/arm-linux-gnueabihf/liblzma.a ] && [ ! -f "$bench_bin/xz-bench-liblzma" ]; then
  cmake "$build/target-build" >/dev/null   # the library appeared since the last configure
fi
cmake --build "$build/target-build" --target xz_bench >/dev/null

liblzma=$bench_bin/xz-bench-liblzma
if [ ! -x "$liblzma" ]; then
  echo "liblzma column left out: Debian's armhf liblzma is not installed. To install it:"
  echo "  dpkg --add-architecture armhf && apt-get update && apt-get install liblzma-dev:armhf"
  liblzma=
fi

kernel_size=$((47 << 19))   # 23.5 MiB
make_stream() {  # name class size
  local bin=$work/$1.bin
  if [ ! -f "$bin.xz" ] || [ "$here/payloads.py" -nt "$bin.xz" ]; then
    /usr/bin/python3 "$here/payloads.py" "$2" "$3" "$bin" >/dev/null
    xz -T1 -c --format=xz --check=crc32 --arm --lzma2=preset=9,dict=32MiB "$bin" > "$bin.xz"
  fi
}
payloads=(arm-1M arm-23.5M text)
make_stream arm-1M arm $((1 << 20))
make_stream arm-23.5M arm $kernel_size
make_stream text text $kernel_size

count() {  # lo hi program mode stream payload -> guest instructions (lo hi: "-" for all)
  local log=$work/count.log args=""
  [ "$1" != - ] && args=",lo=$1,hi=$2"
  shift 2
  qemu-arm -plugin "$plugin$args" -d plugin -D "$log" "$@" "$work/out.bin" > "$work/out.txt"
  sed -n 's/^insns: //p' "$log"
}

per_byte() {  # instructions bytes
  awk -v n="$1" -v b="$2" 'BEGIN { printf "%.2f", n / b }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'
}

core_member() {  # program -> object of its LZMA decoder
  case $1 in
    *liblzma) echo liblzma_la-lzma_decoder.o ;;
    *) echo xz_dec_lzma2.cpp.obj xz_lzma_arm.S.obj ;;
  esac
}

# measure program payload -> "total core copies" in instructions per byte, output checked
declare -A figure
measure() {
  local prog=$1 p=$2 name=$3
  local bin=$work/$p.bin size base total core copies lo hi m
  size=$(stat -c %s "$bin")
  base=$(count - - "$prog" baseline "$bin.xz" "$bin")
  total=$(count - - "$prog" decode "$bin.xz" "$bin")
  cmp -s "$work/out.bin" "$bin" || { echo "$name: OUTPUT DIFFERS on $p"; cat "$work/out.txt"; exit 1; }
  [ "$name" = lib/xz-thumb ] && heap_line=$(cat "$work/out.txt")
  r=$(/usr/bin/python3 "$here/code_range.py" "$prog.map" $(core_member "$prog"))
  read -r lo hi <<< "$r"
  core=$(count "$lo" "$hi" "$prog" decode "$bin.xz" "$bin")
  copies=0
  for m in memcpy.o memcpy_neon.o memcpy_vfp.o memmove.o; do
    r=$(/usr/bin/python3 "$here/code_range.py" "$prog.map" "$m" 2>/dev/null) || continue
    read -r lo hi <<< "$r"
    copies=$((copies + $(count "$lo" "$hi" "$prog" decode "$bin.xz" "$bin") \
                     - $(count "$lo" "$hi" "$prog" baseline "$bin.xz" "$bin")))
  done
  figure[$name,$p,total]=$(per_byte $((total - base)) "$size")
  figure[$name,$p,core]=$(per_byte "$core" "$size")
  figure[$name,$p,copies]=$(per_byte "$copies" "$size")
}

decoders=(lib/xz-thumb lib/xz-arm)
declare -A program=([lib/xz-thumb]=$bench_bin/xz-bench-thumb [lib/xz-arm]=$bench_bin/xz-bench-arm)
if [ -n "$liblzma" ]; then
  decoders+=(liblzma)
  program[liblzma]=$liblzma
fi
for d in "${decoders[@]}"; do
  for p in "${payloads[@]}"; do
    measure "${program[$d]}" "$p" "$d"
  done
done

echo "== guest instructions per output byte (qemu-arm), decode alone"
printf '  %-11s %10s %12s | %-12s %-12s %-12s | %s\n' payload input output \
  "lib/xz Thumb" "lib/xz ARM" liblzma "ratio Thumb/liblzma"
for p in "${payloads[@]}"; do
  bin=$work/$p.bin
  for row in total core copies; do
    case $row in
      total) label=$p; sizes=$(printf '%10d %12d' "$(stat -c %s "$bin.xz")" "$(stat -c %s "$bin")") ;;
      core) label="  LZMA core"; sizes=$(printf '%23s' "") ;;
      copies) label="  C copies"; sizes=$(printf '%23s' "") ;;
    esac
    l=${figure[liblzma,$p,$row]:-}
    printf '  %-11s %s | %-12s %-12s %-12s | %s\n' "$label" "$sizes" \
      "${figure[lib/xz-thumb,$p,$row]}" "${figure[lib/xz-arm,$p,$row]}" "${l:--}" \
      "$( [ -n "$l" ] && [ "$row" != copies ] && ratio "${figure[lib/xz-thumb,$p,$row]}" "$l" || echo -)"
  done
done
echo "  (LZMA core: instructions inside the LZMA decoder's own code; C copies: inside the C"
echo "  library's memcpy/memmove, whoever called them. liblzma's LZMA decoder calls them for"
echo "  long copies, lib/xz's does not; its uncompressed chunks are copied by memcpy.)"

prog=$bench_bin/xz-bench-thumb
bin=$work/arm-23.5M.bin
size=$(stat -c %s "$bin")
base=$(count - - "$prog" baseline "$bin.xz" "$bin")
crc=$(count - - "$prog" crc32 "$bin.xz" "$bin")
bcj=$(count - - "$prog" bcj_crc32 "$bin.xz" "$bin")
mem=$(count - - "$prog" memcpy "$bin.xz" "$bin")
echo "== lib/xz Thumb-2 on arm-23.5M: CRC32 alone $(per_byte $((crc - base)) "$size")," \
  "converter+CRC32 $(per_byte $((bcj - base)) "$size") insns/byte;" \
  "glibc memcpy of the payload $(per_byte $((mem - base)) "$size")"
echo "== lib/xz ${heap_line#*; }"

for state in thumb arm; do
  echo "== lib/xz in ${state} state: code size (text bytes per object, then total)"
  arm-none-eabi-size -t "$bench_bin/libxz_bench_$state.a" | awk 'NR > 1 { printf "    %6d %6d bss  %s\n", $1, $3, $6 }'
  echo "  deepest stack (-fstack-usage, along the call graph):"
  /usr/bin/python3 "$here/stack_depth.py" "$bench_bin/CMakeFiles/xz_bench_$state.dir" "$here/.."
done

if [ "$host_runs" -gt 0 ]; then
  host=$build/lib/xz/bench/xz_host_bench
  echo "== host wall time, $host_runs paired runs (lib/xz, then liblzma), each run one process"
  echo "   decoding the payload 5 times; median seconds and median of the pairs' ratios"
  for p in "${payloads[@]}"; do
    bin=$work/$p.bin
    size=$(stat -c %s "$bin")
    for d in libxz liblzma; do
      "$host" "$d" "$bin.xz" "$size" 1 "$bin" >/dev/null
    done
    a=() b=() r=()
    for ((i = 0; i < host_runs; ++i)); do
      t0=$(date +%s%N); "$host" libxz "$bin.xz" "$size" 5; t1=$(date +%s%N)
      "$host" liblzma "$bin.xz" "$size" 5; t2=$(date +%s%N)
      a+=($((t1 - t0))) b+=($((t2 - t1)))
      r+=("$(awk -v x=$((t1 - t0)) -v y=$((t2 - t1)) 'BEGIN { printf "%.4f", x / y }')")
    done
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    printf '  %-10s lib/xz %.3f s, liblzma %.3f s, ratio %s\n' "$p" \
      "$(awk -v n="$(median "${a[@]}")" 'BEGIN { print n / 1e9 }')" \
      "$(awk -v n="$(median "${b[@]}")" 'BEGIN { print n / 1e9 }')" "$(median "${r[@]}")"
  done
fi
