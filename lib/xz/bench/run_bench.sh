#!/usr/bin/env bash
# Benchmark of the XZ decoder: guest instructions per output byte under qemu-arm with the
# instruction-counting plugin, code size and deepest stack, for the decoder built in ARM
# state and in Thumb-2 with the target flags. Prints figures; decides nothing.
#
# usage: lib/xz/bench/run_bench.sh        (after scripts/build; ORVIK_BUILD_DIR as there)
# Payloads (made once under BUILD/xz-bench, deterministic):
#   arm20     20 MiB of ARM-state code from the toolchain's libraries, the distinct code
#             repeated; compressed with xz --check=crc32 --arm --lzma2=preset=9,dict=32MiB
#   distinct  the same code once (about 4 MB), same settings: no repeats to copy cheaply
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=${ORVIK_BUILD_DIR:-$top/build}
bench_bin=$build/target-build/lib/xz/bench
work=$build/xz-bench
mkdir -p "$work"

plugin=$build/tools/insncount/libinsncount.so
cmake --build "$build" --target insncount >/dev/null
cmake --build "$build/target-build" --target xz_bench >/dev/null

make_stream() {  # name size
  local bin=$work/$1.bin
  if [ ! -f "$bin.xz" ] || [ "$here/make_payload.py" -nt "$bin.xz" ]; then
    /usr/bin/python3 "$here/make_payload.py" "$bin" "$2" >/dev/null
    xz -T1 -c --check=crc32 --arm --lzma2=preset=9,dict=32MiB "$bin" > "$bin.xz"
  fi
}
make_stream arm20 $((20 << 20))
make_stream distinct 0

count() {  # program mode stream payload -> guest instructions; the program's line in $work/out
  local log=$work/count.log
  qemu-arm -plugin "$plugin" -d plugin -D "$log" "$@" > "$work/out"
  sed -n 's/^insns: //p' "$log"
}

per_byte() {  # instructions bytes
  awk -v n="$1" -v b="$2" 'BEGIN { printf "%.2f", n / b }'
}

for state in arm thumb; do
  prog=$bench_bin/xz-bench-$state
  echo "== decoder in ${state} state"
  for p in arm20 distinct; do
    bin=$work/$p.bin
    size=$(stat -c %s "$bin")
    xzsize=$(stat -c %s "$bin.xz")
    base=$(count "$prog" baseline "$bin.xz" "$bin")
    total=$(count "$prog" decode "$bin.xz" "$bin")
    grep -q "output matches" "$work/out" || { cat "$work/out"; exit 1; }
    result=$(cat "$work/out")
    crc=$(count "$prog" crc32 "$bin.xz" "$bin")
    bcj=$(count "$prog" bcj_crc32 "$bin.xz" "$bin")
    dec=$((total - base))
    printf '  %-8s %9d -> %9d bytes: %s insns/byte (%d insns); of it CRC32 %s, converter+CRC32 %s\n' \
      "$p" "$xzsize" "$size" "$(per_byte "$dec" "$size")" "$dec" \
      "$(per_byte $((crc - base)) "$size")" "$(per_byte $((bcj - base)) "$size")"
  done
  echo "  ${result#*; }"
  echo "  code size (text bytes per object, then total):"
  arm-none-eabi-size -t "$bench_bin/libxz_bench_$state.a" | awk 'NR > 1 { printf "    %6d %6d bss  %s\n", $1, $3, $6 }'
  echo "  deepest stack (-fstack-usage, along the call graph):"
  /usr/bin/python3 "$here/stack_depth.py" "$bench_bin/CMakeFiles/xz_bench_$state.dir"
done

prog=$bench_bin/xz-bench-arm
size=$(stat -c %s "$work/arm20.bin")
base=$(count "$prog" baseline "$work/arm20.bin.xz" "$work/arm20.bin")
mem=$(count "$prog" memcpy "$work/arm20.bin.xz" "$work/arm20.bin")
echo "== reference: glibc memcpy of arm20: $(per_byte $((mem - base)) "$size") insns/byte"
