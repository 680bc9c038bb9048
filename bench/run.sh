#!/usr/bin/env bash
# The benchmark, in one command: builds the converter and the benchmark tools
# (build/bench), writes the inputs (build/bench-data, about 970 MB, made
# once and checked against bench/inputs.sha256), checks the converter's
# output against bench/outputs.sha256 and that it is the same from run to
# run, then times the converter against the design floor (bench/floor.cpp)
# and `cat`, and runs the rle_putrow Google Benchmark. See
# bench/README.md.
#
#   bench/run.sh              everything
#   RUNS=3 bench/run.sh       fewer timed runs per input (default 7)
#   BENCH_DATA=DIR bench/run.sh   inputs somewhere else
#   ONLY="gradient tiny" bench/run.sh   time only these inputs (names as in measure.py)
#   BASELINE=path/to/rleconv bench/run.sh   an earlier build, whose plain-text
#                             throughput becomes that input's target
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

echo "== Inputs ($data)"
mkdir -p "$data"
gen() { # name kind
  if [ ! -f "$data/$1" ]; then
    echo "   writing $1"
    "$build/bench/pnmgen" "$2" "$data/$1.part" && mv "$data/$1.part" "$data/$1"
  fi
}
gen photo.ppm photo
gen graphics.ppm graphics
gen gray16.pgm gray16
gen plain.ppm plain
gen bitmap.pbm bitmap
gen tiny.ppm tiny
gen gradient.ppm gradient
gen flatphoto.ppm flatphoto
gen textpage.pbm textpage
gen rgba.pam rgba
(cd "$data" && sha256sum --quiet -c "$bench/inputs.sha256") || {
  echo "bench/run.sh: the generated inputs differ from bench/inputs.sha256; delete $data and run again" >&2
  exit 1
}

# The output names the command line in its history comment, so the checked
# run always reads standard input under the name "rleconv".
echo "== Checking the output"
for f in photo.ppm graphics.ppm gray16.pgm plain.ppm bitmap.pbm tiny.ppm gradient.ppm flatphoto.ppm textpage.pbm rgba.pam; do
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
done
(cd "$data" && sha256sum --quiet -c "$bench/outputs.sha256") || {
  echo "bench/run.sh: the output differs from bench/outputs.sha256" >&2
  exit 1
}
echo "   identical to bench/outputs.sha256 and stable across runs"

echo "== Converter against the design floor and cat"
python3 "$bench/measure.py" "$build/bench/spawn_stats" "$rleconv" "$build/bench/floor" "$data" "$runs" "$tiny_runs" ${BASELINE:+"$BASELINE"}

echo
echo "== rle_putrow alone (Google Benchmark; G/s is 2^30 bytes of channel data per second)"
"$build/bench/putrow_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
