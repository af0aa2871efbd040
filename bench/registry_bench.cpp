// The key provider's registry operations at 10, 100, 1,000 and 10,000
// stored keys, each measured against the least work it must do, in the
// same run:
//   - SaveKeyToRegistry against rewriting the same file through a
//     temporary file, fsync and rename (WriteFileAtomic);
//   - LoadKeyFromRegistry and IsPrivateKeyInstalled against reading the
//     file with the fewest system calls and searching it for the key's
//     header.
// Every stored key is a sealed RSA-2048-sized key, the one asked for is
// the last in the file. bench/run.sh prints the ratios and the growth from
// 1,000 to 10,000 keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "bench/bench_root.h"

namespace {

constexpr char kProductKey[] = "Software\\Bench Company\\Bench Server\\1.0";
constexpr char kTarget[] = "Bench Target";
constexpr std::size_t kKeySize = 1192;  // an RSA-2048 key in its DER form

std::string g_dir;  // the registry directory, ending with '/'
long g_prepared = -1;

std::string File() { return g_dir + "hklm.ini"; }

// What the floor searches for: the header of the key asked for and its value's name.
std::string Header() { return std::string("[") + kProductKey + "\\" + kTarget + "]\nKey="; }

CGrowableBuffer KeyBytes() {
  CGrowableBuffer bytes(kKeySize);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const unsigned char b = static_cast<unsigned char>(rng());
    bytes.Append(&b, 1);
  }
  return bytes;
}

// Prepare makes a registry of `keys` stored keys: `keys - 1` others, then
// the one the benchmarks ask for, stored through the key provider.
void Prepare(long keys) {
  if (g_prepared == keys) return;
  std::filesystem::remove(File());
  // The other keys are written directly: storing them one by one would
  // take longer than the benchmarks. Their values are as long as a sealed
  // key's, in base64 (1 + 12 + 1192 + 16 bytes).
  const std::string value(4 * ((1 + 12 + kKeySize + 16 + 2) / 3), 'Q');
  std::string text;
  for (long i = 0; i + 1 < keys; ++i) {
    if (!text.empty()) text.push_back('\n');
    char name[32];
    std::snprintf(name, sizeof name, "Key %06ld", i);
    text.append("[").append(kProductKey).append("\\").append(name).append("]\nKey=").append(value).append("\n");
  }
  if (!tovplatform::WriteFileAtomic(File().c_str(), text.data(), text.size(), 0600)) std::abort();
  if (!libsecure::GetKeyProvider()->SaveKey(KeyBytes(), kTarget)) std::abort();
  if (!libsecure::keyutils::IsPrivateKeyInstalled(kTarget)) std::abort();
  g_prepared = keys;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void BM_SaveKeyToRegistry(benchmark::State& state) {
  Prepare(state.range(0));
  const CGrowableBuffer bytes = KeyBytes();
  for (auto _ : state) libsecure::keyutils::SaveKeyToRegistry(bytes, kTarget);
  if (!libsecure::keyutils::IsPrivateKeyInstalled(kTarget)) state.SkipWithError("key lost");
}
BENCHMARK(BM_SaveKeyToRegistry)->Apply(Sizes);

// The floor of a save: the file rewritten whole, as every change must.
void BM_RewriteFloor(benchmark::State& state) {
  Prepare(state.range(0));
  std::string text;
  if (!tovplatform::ReadFile(File().c_str(), text)) state.SkipWithError("unreadable");
  for (auto _ : state) {
    if (!tovplatform::WriteFileAtomic(File().c_str(), text.data(), text.size(), 0600)) {
      state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_RewriteFloor)->Apply(Sizes);

void BM_LoadKeyFromRegistry(benchmark::State& state) {
  Prepare(state.range(0));
  for (auto _ : state) {
    CGrowableBuffer bytes;
    if (!libsecure::keyutils::LoadKeyFromRegistry(kTarget, bytes)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(bytes.GetData());
  }
}
BENCHMARK(BM_LoadKeyFromRegistry)->Apply(Sizes);

void BM_IsPrivateKeyInstalled(benchmark::State& state) {
  Prepare(state.range(0));
  for (auto _ : state) {
    if (!libsecure::keyutils::IsPrivateKeyInstalled(kTarget)) state.SkipWithError("not installed");
  }
}
BENCHMARK(BM_IsPrivateKeyInstalled)->Apply(Sizes);

// ReadFloorOnce is one read of the floor: the file read whole with the
// fewest system calls (open, fstat, read, close) and searched for the key.
bool ReadFloorOnce(const std::string& path, const std::string& header) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const bool read = ::read(fd, text.data(), text.size()) == st.st_size;
  ::close(fd);
  const std::size_t at = text.find(header);
  benchmark::DoNotOptimize(text.data());
  return read && at != std::string::npos;
}

// The floor of a read.
void BM_ReadFloor(benchmark::State& state) {
  Prepare(state.range(0));
  const std::string path = File();
  const std::string header = Header();
  for (auto _ : state) {
    if (!ReadFloorOnce(path, header)) state.SkipWithError("not read");
  }
}
BENCHMARK(BM_ReadFloor)->Apply(Sizes);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A read and its floor in turns, a round of each at a time, the side that
// goes first alternating: a machine whose load changes from one second to
// the next (a virtual machine among others) moves separate runs by more
// than the difference between two small reads, but weighs on both sides
// of a round alike. The ratio of the median rounds is reported.
template <bool (*Operation)()>
void ReadInTurns(benchmark::State& state) {
  Prepare(state.range(0));
  const std::string path = File();
  const std::string header = Header();
  constexpr int kCalls = 32;
  std::vector<double> measured;
  std::vector<double> floor;
  const auto timed = [&](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      if (!call()) state.SkipWithError("read failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCalls;
  };
  const auto op = [] { return Operation(); };
  const auto base = [&] { return ReadFloorOnce(path, header); };
  for (auto _ : state) {
    if (measured.size() % 2 == 0) {
      measured.push_back(timed(op));
      floor.push_back(timed(base));
    } else {
      floor.push_back(timed(base));
      measured.push_back(timed(op));
    }
    // An iteration is a round of both sides.
    state.SetIterationTime((measured.back() + floor.back()) * kCalls);
  }
  state.counters["measured_us"] = Median(measured) * 1e6;
  state.counters["floor_us"] = Median(floor) * 1e6;
  state.counters["ratio"] = Median(measured) / Median(floor);
}

bool LoadOnce() {
  CGrowableBuffer bytes;
  return libsecure::keyutils::LoadKeyFromRegistry(kTarget, bytes);
}
bool IsInstalledOnce() { return libsecure::keyutils::IsPrivateKeyInstalled(kTarget); }

void InTurnsSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(ReadInTurns<LoadOnce>)->Name("BM_LoadKeyInTurns")->Apply(InTurnsSizes);
BENCHMARK(ReadInTurns<IsInstalledOnce>)->Name("BM_IsInstalledInTurns")->Apply(InTurnsSizes);

}  // namespace

int main(int argc, char** argv) {
  const bench_support::BenchRoot root;
  g_dir = root.Path() + "registry/";
  std::filesystem::create_directory(g_dir);
  std::filesystem::permissions(g_dir, std::filesystem::perms::owner_all);
  setenv("TOV_REGISTRY_DIR", g_dir.c_str(), 1);
  setenv("TOV_COMPANY_NAME", "Bench Company", 1);
  setenv("TOV_PRODUCT_NAME", "Bench Server", 1);
  setenv("TOV_APP_VERSION", "1.0", 1);

  benchmark::Initialize(&argc, argv);
  int rc = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    rc = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return rc;
}
