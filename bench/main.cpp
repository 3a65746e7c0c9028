// The benchmark program: every bench/*.cpp registers its benchmarks with Google Benchmark.
// Libraries are generated on first use and cached (see support/generated_library.hpp); select
// benchmarks with --benchmark_filter to avoid generating sizes you do not need.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
