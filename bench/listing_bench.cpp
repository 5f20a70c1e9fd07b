// Listing parse throughput: Unix, DOS and MLSD listings of 10k and 100k lines, the whole cycle an
// application runs (set the text, read Count, fetch every Item and its Name), and the
// code-page conversion of input that is all invalid or unmappable.
//
//   listing_bench [benchmark flags]
//   listing_bench --peak-rss [MEGABYTES]   peak RSS of a synthetic Unix listing of that size
//                                          (default 200) set on a collection, one child
//                                          process per way of handing the text over
#include "common/CodePage.h"

#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace {

std::string unixLine(int64_t i) {
  return "-rw-r--r--   1 user     group     " + std::to_string(1000 + i) + " Jan 15 10:30 file" +
         std::to_string(i) + ".txt\r\n";
}

std::string unixListing(int64_t lines) {
  std::string text = "total " + std::to_string(lines) + "\r\n";
  for (int64_t i = 0; i < lines; ++i)
    text += unixLine(i);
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

std::string machineListing(int64_t lines) {
  std::string text = "type=cdir;modify=20200115103000; /pub\r\n";
  for (int64_t i = 0; i < lines; ++i)
    text += "type=file;size=" + std::to_string(1000 + i) +
            ";modify=20200115103000;UNIX.mode=0644; file" + std::to_string(i) + ".txt\r\n";
  return text;
}

/// Selects a code page for one benchmark and puts UTF-8 back when it ends.
class CodePageScope {
public:
  explicit CodePageScope(const char* name) {
    if (kivo::failed(kivo::setCodePage(name))) std::abort();
  }
  ~CodePageScope() { kivo::setCodePage("UTF-8"); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;
};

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

// The same entries as BM_ParseUnixListing, as MLSD lines (MachineList hands them over so).
void BM_ParseMachineListing(benchmark::State& state) {
  const std::string text = machineListing(state.range(0));
  kivo::ListEntries list;
  for (auto _ : state) {
    list.assignMachineListing(text);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseUnixListingLatin1(benchmark::State& state) {
  const CodePageScope latin1("ISO-8859-1");
  parse(state, unixListing(state.range(0)));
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

/// Bytes that never decode in ASCII: each one is rejected and replaced.
void BM_FromCodePageInvalid(benchmark::State& state) {
  const CodePageScope ascii("ASCII");
  const std::string bytes(static_cast<size_t>(state.range(0)), '\xFF');
  for (auto _ : state)
    benchmark::DoNotOptimize(kivo::fromCodePage(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

/// Well-formed UTF-8 whose every character (U+00E9) has no ASCII mapping.
void BM_ToCodePageUnmappable(benchmark::State& state) {
  const CodePageScope ascii("ASCII");
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0)))
    text += "\xC3\xA9";
  for (auto _ : state)
    benchmark::DoNotOptimize(kivo::toCodePage(text, kivo::kTextReplacement));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseUnixListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDosListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMachineListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUnixListingLatin1)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetCountWalk)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enumerate)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCodePageInvalid)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCodePageUnmappable)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Peak RSS of one listing of a given size. Each way of handing it over runs in a child of
// its own, so that every child's peak is its own.

/// A Unix listing of at least `bytes` bytes, built in place so that building it leaves no
/// larger buffer behind.
std::string listingOfSize(size_t bytes) {
  std::string text;
  text.reserve(bytes + 128);
  for (int64_t i = 0; text.size() < bytes; ++i)
    text += unixLine(i);
  return text;
}

long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// Reads what `ls` reads of every entry, through an enumeration.
void readEveryEntry(const kivo::ListEntries& list) {
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  list.get__NewEnum(&entries);
  std::string field;
  size_t total = 0;
  for (const auto& entry : entries) {
    entry->get_Name(&field);
    total += field.size();
    entry->get_TimeStamp(&field);
    total += field.size();
  }
  benchmark::DoNotOptimize(total);
}

struct Handover {
  const char* name;
  std::function<void(kivo::ListEntries&, std::string&&)> give;
};

const Handover kHandovers[] = {
    {"put_Text", [](kivo::ListEntries& list, std::string&& text) { list.put_Text(text); }},
    {"assignCodePageBytes", [](kivo::ListEntries& list,
                               std::string&& text) { list.assignCodePageBytes(std::move(text)); }},
    {"put_Text ISO-8859-1",
     [](kivo::ListEntries& list, std::string&& text) {
       kivo::setCodePage("ISO-8859-1");
       list.put_Text(text);
     }},
};

/// Runs in the child: builds the listing, hands it over, optionally walks it, and writes the
/// baseline peak (after building) to the pipe.
[[noreturn]] void measureChild(size_t bytes, const Handover& handover, bool walk, int pipeOut) {
  std::string text = listingOfSize(bytes);
  const long baseline = peakRssKib();
  {
    kivo::ListEntries list;
    handover.give(list, std::move(text));
    int32_t count = 0;
    list.get_Count(&count);
    if (walk) readEveryEntry(list);
    std::string().swap(text);
  }
  const ssize_t written = write(pipeOut, &baseline, sizeof baseline);
  _exit(written == static_cast<ssize_t>(sizeof baseline) ? 0 : 1);
}

int peakRssReport(size_t megabytes) {
  const size_t bytes = megabytes << 20;
  std::printf("%-22s %-6s %10s %12s %10s %14s\n", "handover", "walk", "text MiB", "peak MiB",
              "peak/text", "growth/text");
  for (const Handover& handover : kHandovers) {
    for (const bool walk : {false, true}) {
      int fds[2];
      if (pipe(fds) != 0) return 1;
      const pid_t child = fork();
      if (child < 0) return 1;
      if (child == 0) {
        close(fds[0]);
        measureChild(bytes, handover, walk, fds[1]);
      }
      close(fds[1]);
      long baseline = 0;
      const ssize_t got = read(fds[0], &baseline, sizeof baseline);
      close(fds[0]);
      int status = 0;
      rusage usage{};
      wait4(child, &status, 0, &usage);
      if (got != static_cast<ssize_t>(sizeof baseline) || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0)
        return 1;
      const double text = static_cast<double>(bytes) / (1 << 20);
      const double peak = static_cast<double>(usage.ru_maxrss) / 1024;
      const double growth = static_cast<double>(usage.ru_maxrss - baseline) / 1024;
      std::printf("%-22s %-6s %10.0f %12.0f %10.2f %14.2f\n", handover.name, walk ? "yes" : "no",
                  text, peak, peak / text, growth / text);
    }
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--peak-rss") == 0)
    return peakRssReport(argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 200);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
