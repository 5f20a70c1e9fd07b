// Listing parse throughput: Unix and DOS listings of 10k and 100k lines, and the whole cycle
// an application runs (set the text, read Count, fetch every Item and its Name).
#include <kivoftp/ListEntries.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string unixListing(int64_t lines) {
  std::string text = "total " + std::to_string(lines) + "\r\n";
  for (int64_t i = 0; i < lines; ++i)
    text += "-rw-r--r--   1 user     group     " + std::to_string(1000 + i) + " Jan 15 10:30 file" +
            std::to_string(i) + ".txt\r\n";
  return text;
}

std::string dosListing(int64_t lines) {
  std::string text;
  for (int64_t i = 0; i < lines; ++i)
    text += i % 10 == 0
                ? "01-15-20  10:30AM       <DIR>          folder " + std::to_string(i) + "\r\n"
                : "01-15-20  10:30AM             " + std::to_string(1000 + i) + " file" +
                      std::to_string(i) + ".txt\r\n";
  return text;
}

void parse(benchmark::State& state, const std::string& text) {
  kivo::ListEntries list;
  for (auto _ : state) {
    list.put_Text(text);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseUnixListing(benchmark::State& state) {
  parse(state, unixListing(state.range(0)));
}

void BM_ParseDosListing(benchmark::State& state) {
  parse(state, dosListing(state.range(0)));
}

void BM_SetCountWalk(benchmark::State& state) {
  const std::string text = unixListing(state.range(0));
  kivo::ListEntries list;
  for (auto _ : state) {
    list.put_Text(text);
    int32_t count = 0;
    list.get_Count(&count);
    std::string name;
    for (int32_t i = 1; i <= count; ++i) {
      std::shared_ptr<kivo::ListEntry> entry;
      list.Item(i, &entry);
      entry->get_Name(&name);
    }
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Enumerate(benchmark::State& state) {
  kivo::ListEntries list;
  list.put_Text(unixListing(state.range(0)));
  for (auto _ : state) {
    std::vector<std::shared_ptr<kivo::ListEntry>> entries;
    list.get__NewEnum(&entries);
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseUnixListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDosListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetCountWalk)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enumerate)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
