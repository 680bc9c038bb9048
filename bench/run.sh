#!/usr/bin/env bash
# The benchmark, in one command: builds the converter and the benchmark tools
# (build/bench), writes the inputs (build/bench-data, about 1.08 GB, made
# once and checked against bench/inputs.sha256), checks the converter's
# output against bench/outputs.sha256 and that it is the same from run to
# run, then times the converter against the design floor (bench/floor.cpp)
# and `cat`, and runs the rle_putrow Google Benchmark. See
# bench/README.md.
#
#   bench/run.sh              everything
#   RUNS=3 bench/run.sh       fewer timed runs per input (default 7)
#   BENCH_DATA=DIR bench/run.sh   inputs somewhere else
#   ONLY="gradient tiny" bench/run.sh   write, check and time only these inputs
#   BASELINE=path/to/rleconv bench/run.sh   an earlier build, timed in turn
#                             with this one: the inputs whose target is "no
#                             slower than before" are judged against it
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"
build="$root/build/bench"
data=${BENCH_DATA:-$root/build/bench-data}
runs=${RUNS:-7}
tiny_runs=${TINY_RUNS:-200}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "== Installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

echo "== Building (build/bench)"
mkdir -p "$build"
if ! (cd "$root" && cmake --preset bench && cmake --build --preset bench) >"$build/run-build.log" 2>&1; then
  cat "$build/run-build.log" >&2
  echo "bench/run.sh: the build failed" >&2
  exit 1
fi
rleconv="$build/rleconv"
unrle="$build/unrle"

# Every input: file name and the kind pnmgen writes. ONLY="gradient tiny"
# limits what is written, checked and timed to those (the part before the
# dot).
all_inputs="photo.ppm:photo graphics.ppm:graphics gray16.pgm:gray16 plain.ppm:plain bitmap.pbm:bitmap
  tiny.ppm:tiny gradient.ppm:gradient dithered.ppm:dithered flatphoto.ppm:flatphoto textpage.pbm:textpage
  rgba.pam:rgba"
selected=()
for entry in $all_inputs; do
  file=${entry%%:*}
  if [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" ${file%.*} "* ]]; then
    selected+=("$entry")
  fi
done
[ ${#selected[@]} -gt 0 ] || { echo "bench/run.sh: ONLY=\"$ONLY\" names no input" >&2; exit 1; }

echo "== Inputs ($data)"
mkdir -p "$data"
for entry in "${selected[@]}"; do
  file=${entry%%:*}
  if [ ! -f "$data/$file" ]; then
    echo "   writing $file"
    "$build/bench/pnmgen" "${entry#*:}" "$data/$file.part" && mv "$data/$file.part" "$data/$file"
  fi
done
for entry in "${selected[@]}"; do
  file=${entry%%:*}
  (cd "$data" && grep " $file\$" "$bench/inputs.sha256" | sha256sum --quiet -c) || {
    echo "bench/run.sh: $file differs from bench/inputs.sha256; delete it and run again" >&2
    exit 1
  }
done

# The output names the command line in its history comment, so the checked
# run always reads standard input under the name "rleconv".
echo "== Checking the output"
for entry in "${selected[@]}"; do
  f=${entry%%:*}
  name=${f%.*}
  (exec -a rleconv "$rleconv" <"$data/$f" >"$data/$name.rle") || {
    echo "bench/run.sh: rleconv failed on $f" >&2
    exit 1
  }
  again=$( (exec -a rleconv "$rleconv" <"$data/$f") | sha256sum | cut -d' ' -f1)
  first=$(sha256sum <"$data/$name.rle" | cut -d' ' -f1)
  if [ "$again" != "$first" ]; then
    echo "bench/run.sh: two runs on $f gave different bytes" >&2
    exit 1
  fi
  (cd "$data" && grep " $name.rle\$" "$bench/outputs.sha256" | sha256sum --quiet -c) || {
    echo "bench/run.sh: the output for $f differs from bench/outputs.sha256" >&2
    exit 1
  }
done
echo "   identical to bench/outputs.sha256 and stable across runs"

echo "== Converter against the design floor and cat"
python3 "$bench/measure.py" "$build/bench/spawn_stats" "$rleconv" "$build/bench/floor" "$data" "$runs" "$tiny_runs" ${BASELINE:+"$BASELINE"}

# unrle reads the converter's output back: the pixels of each input, in a
# PPM or PAM of its own, before anything is timed.
unrle_inputs=()
for entry in "${selected[@]}"; do
  f=${entry%%:*}
  case ${f%.*} in photo | gradient | graphics | rgba) unrle_inputs+=("$f") ;; esac
done
if [ ${#unrle_inputs[@]} -gt 0 ]; then
  echo
  echo "== Checking unrle"
  for f in "${unrle_inputs[@]}"; do
    name=${f%.*}
    # The raster of an 8-bit input is rows x columns x channels bytes, as
    # the raster unrle writes for it.
    raster=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import measure; print(measure.image_bytes(sys.argv[2]))' \
      "$bench" "$data/$f")
    cmp -s <("$unrle" "$data/$name.rle" | tail -c "$raster") <(tail -c "$raster" "$data/$f") || {
      echo "bench/run.sh: unrle does not give back the pixels of $f" >&2
      exit 1
    }
  done
  echo "   unrle gives back the pixels of every input"
  echo
  echo "== unrle against its design floor"
  ONLY="${unrle_inputs[*]%.*}" python3 "$bench/measure_unrle.py" "$build/bench/spawn_stats" "$unrle" \
    "$build/bench/unrle_floor" "$data" "$runs"
fi

echo
echo "== rle_putrow alone (Google Benchmark; G/s is 2^30 bytes of channel data per second)"
"$build/bench/putrow_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
