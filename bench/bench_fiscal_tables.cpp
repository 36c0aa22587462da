// Start-up cost of the place tables: the whole folder (read + load), and the load alone.
#include <benchmark/benchmark.h>

#include <string>

#include "fiscal/UCodFisc.h"

namespace {

const std::string kData = std::string(KORVANE_SOURCE_DIR) + "/data";

void BM_LoadTablesFromFolder(benchmark::State& state) {
  for (auto _ : state) {
    LoadTablesFromFolder(kData);
    benchmark::DoNotOptimize(ComuniList().size());
  }
  // Taken after the loop, these counters report the table sizes left by the last load.
  state.counters["comuni"] = static_cast<double>(ComuniList().size());
  state.counters["stati"] = static_cast<double>(StatiList().size());
}
BENCHMARK(BM_LoadTablesFromFolder)->Unit(benchmark::kMillisecond);

void BM_LoadComuniOnly(benchmark::State& state) {
  // The file is read once, outside the timed loop, so each iteration times only LoadComuni on the
  // same lines.
  auto lines = ReadTextLines(kData + "/comuni.csv");
  // The first line is dropped before timing, so LoadComuni is given only the lines after it.
  lines.erase(lines.begin());
  for (auto _ : state) {
    LoadComuni(lines);
    benchmark::DoNotOptimize(ComuniList().size());
  }
}
BENCHMARK(BM_LoadComuniOnly)->Unit(benchmark::kMillisecond);

void BM_FindComune(benchmark::State& state) {
  // Loaded once before timing; each iteration times two FindComune calls, so one lookup costs
  // about half the reported time.
  LoadTablesFromFolder(kData);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindComune("H501"));
    benchmark::DoNotOptimize(FindComune("z404"));
  }
}
BENCHMARK(BM_FindComune);

}  // namespace
