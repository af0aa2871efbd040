// Reading PEM certificate bundles through the toolkit (pem_data_t), each
// figure against the raw OpenSSL loop over the same file in the same run:
// PEM_read_bio_X509 on a file BIO until the end, keeping every certificate
// as pem_data_t does.
//   - time, at 1, 100 and 10,000 certificates;
//   - peak memory of one read of 10,000 certificates.
//
// Peak memory is measured in fresh processes, one per side and round: the
// benchmark starts itself again with --pem-memory-child, the child warms
// its side up on a one-certificate file (so that OpenSSL's own tables and
// the toolkit's library context are in place before), resets its peak
// resident size (/proc/self/clear_refs), notes its resident size, reads
// the bundle keeping what it read, and reports how far the peak (VmHWM)
// rose above it. That counts everything the read made resident (malloc'd
// and mmap'd, OpenSSL's allocations and ours, the allocator's waste),
// which is what an operator sees; counting calls to the allocation
// functions would miss the allocator's rounding. getrusage's ru_maxrss
// would not do: it keeps the parent's peak across fork and exec. The
// smallest of a few rounds per side is kept.
// bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ssl/pem_data.h"
#include "bench/bench_root.h"

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr int kSizes[] = {1, 100, 10000};
constexpr int kMemoryRounds = 3;

std::string g_dir;        // where the bundles are
std::string g_self;       // this program, for the memory children
double g_memoryRatio = 0;  // library peak / raw peak, 10,000 certificates
long g_libraryKiB = 0, g_rawKiB = 0;

std::string Bundle(int count) { return g_dir + "bundle-" + std::to_string(count) + ".pem"; }

// MakeBundles writes the bundles: distinct certificates with RSA-2048
// public keys, as the store holds them, signed by one P-256 key so that
// making 10,000 of them takes well under a second.
bool MakeBundles() {
  KeyPtr rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  KeyPtr signer(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!rsa || !signer) return false;
  std::string text;
  int made = 0;
  for (int count : kSizes) {
    for (; made < count; ++made) {
      X509Ptr cert(X509_new(), X509_free);
      X509_set_version(cert.get(), X509_VERSION_3);
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), made + 1);
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
      X509_NAME* name = X509_get_subject_name(cert.get());
      const std::string cn = "Bench Certificate " + std::to_string(made);
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Example Company"), -1, -1, 0);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
      X509_set_issuer_name(cert.get(), name);
      X509_set_pubkey(cert.get(), rsa.get());
      // The extensions the library's own certificates carry, near enough.
      X509V3_CTX context;
      X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
      const std::string san = "URI:urn:host" + std::to_string(made) +
                              ":Example:Server,DNS:host" + std::to_string(made) +
                              ",DNS:localhost,IP:127.0.0.1,IP:::1";
      const std::pair<const char*, std::string> extensions[] = {
          {"basicConstraints", "critical,CA:FALSE"},
          {"keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign"},
          {"extendedKeyUsage", "serverAuth,clientAuth"},
          {"subjectKeyIdentifier", "hash"},
          {"subjectAltName", san},
          {"nsComment", "Created by user on host at 2026-01-01T00:00:00.000Z with OpenSSL 3"}};
      for (const auto& [extensionName, value] : extensions) {
        X509_EXTENSION* extension =
            X509V3_EXT_conf(nullptr, &context, extensionName, value.c_str());
        if (extension == nullptr) return false;
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
      }
      if (X509_sign(cert.get(), signer.get(), EVP_sha256()) <= 0) return false;
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(bio, cert.get());
      char* data = nullptr;
      const long size = BIO_get_mem_data(bio, &data);
      text.append(data, static_cast<std::size_t>(size));
      BIO_free(bio);
    }
    std::FILE* file = std::fopen(Bundle(count).c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !ok) return false;
  }
  return true;
}

// RawRead is the baseline: OpenSSL's own loop over the file.
std::vector<X509Ptr> RawRead(const std::string& path) {
  std::vector<X509Ptr> certificates;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return certificates;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    certificates.emplace_back(cert, X509_free);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file leaves "no start line" behind
  return certificates;
}

std::size_t LibraryRead(const std::string& path) {
  tovssl::pem_data_t data(path.c_str());
  return data.certificates.size();
}

void BM_PemReadLibrary(benchmark::State& state) {
  const std::string path = Bundle(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (LibraryRead(path) != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the library read a different number of certificates");
      break;
    }
  }
}
BENCHMARK(BM_PemReadLibrary)->Arg(1)->Arg(100)->Arg(10000);

void BM_PemReadRaw(benchmark::State& state) {
  const std::string path = Bundle(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (RawRead(path).size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the raw loop read a different number of certificates");
      break;
    }
  }
}
BENCHMARK(BM_PemReadRaw)->Arg(1)->Arg(100)->Arg(10000);

// StatusKiB is a "kB" field of /proc/self/status; -1 when it is missing.
long StatusKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// MemoryChild is the child's side: "library" or "raw" over `path`; prints
// how many KiB its peak rose, or -1 when it read the wrong number.
int MemoryChild(const std::string& side, const std::string& warmUp, const std::string& path,
                long expected) {
  const bool library = side == "library";
  if (library) {
    LibraryRead(warmUp);
  } else {
    RawRead(warmUp);
  }
  // The peak so far is let go of, so that only this read can raise it.
  if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", reset);
    std::fclose(reset);
  }
  const long before = StatusKiB("VmRSS");
  long read = 0;
  long after = 0;
  if (library) {
    tovssl::pem_data_t data(path.c_str());
    read = static_cast<long>(data.certificates.size());
    after = StatusKiB("VmHWM");
  } else {
    std::vector<X509Ptr> certificates = RawRead(path);
    read = static_cast<long>(certificates.size());
    after = StatusKiB("VmHWM");
  }
  const bool measured = before > 0 && after > 0 && read == expected;
  std::printf("%ld\n", measured ? after - before : -1L);
  return 0;
}

// PeakRise runs one child and returns what it reported; -1 on failure.
long PeakRise(const char* side) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const std::string warmUp = Bundle(1);
    const std::string path = Bundle(10000);
    execl(g_self.c_str(), g_self.c_str(), "--pem-memory-child", side, warmUp.c_str(),
          path.c_str(), "10000", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buffer[64] = {};
  std::size_t used = 0;
  for (ssize_t n; used + 1 < sizeof buffer &&
                  (n = read(fds[0], buffer + used, sizeof buffer - 1 - used)) > 0;) {
    used += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::strtol(buffer, nullptr, 10);
}

// BM_PemPeakMemory10000 reports the peaks of both sides as counters; its
// time is that of the children and means nothing.
void BM_PemPeakMemory10000(benchmark::State& state) {
  for (auto _ : state) {
    long library = -1, raw = -1;
    for (int round = 0; round < kMemoryRounds; ++round) {
      const long l = PeakRise("library");
      const long r = PeakRise("raw");
      if (l <= 0 || r <= 0) {
        state.SkipWithError("a memory child failed");
        return;
      }
      library = library < 0 ? l : std::min(library, l);
      raw = raw < 0 ? r : std::min(raw, r);
    }
    g_libraryKiB = library;
    g_rawKiB = raw;
    g_memoryRatio = static_cast<double>(library) / static_cast<double>(raw);
  }
  state.counters["library_kib"] = static_cast<double>(g_libraryKiB);
  state.counters["raw_kib"] = static_cast<double>(g_rawKiB);
  state.counters["ratio"] = g_memoryRatio;
}
BENCHMARK(BM_PemPeakMemory10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--pem-memory-child") == 0) {
    return MemoryChild(argv[2], argv[3], argv[4], std::strtol(argv[5], nullptr, 10));
  }
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  const bench_support::BenchRoot root;
  g_dir = root.Path();
  if (!MakeBundles()) {
    std::fprintf(stderr, "cannot make the bundles in %s\n", g_dir.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
