// Install with a lifespan on an instance that is already complete, against
// one RSA-2048 key generation by raw OpenSSL in the same run. A complete
// installation is left as it is, so the call is a key check, a file test
// and, for the generic and store instances, the caller's new certificate
// signed with the installed key: it should cost a small fraction of one
// key generation (bench/run.sh prints the ratio; the target is 0.02).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "instance/cert_instance.h"
#include "instance/private_key_installer.h"
#include "ua/ua_cert_instance.h"
#include "bench/bench_root.h"

namespace {

constexpr std::uint32_t kLifespan = 315360000;
constexpr tovssl::CKeyPair::seed_security_t kSeed = 2048;

// The sandbox every run works in.
class Fixture {
 public:
  Fixture() { root_.PointSettingsHere(); }
  const std::string& Root() const { return root_.Path(); }

 private:
  bench_support::BenchRoot root_;
};

Fixture& Sandbox() {
  static Fixture fixture;
  return fixture;
}

enum Kind { kEncrypted, kUnencrypted, kGeneric };

// A store-like instance (key in a PEM file) or the generic one (key in the
// key provider), made complete before it is measured.
std::unique_ptr<tovcert::CCertInstance> CompleteInstance(Kind kind) {
  const std::string profile = Sandbox().Root() + "profile/";
  std::unique_ptr<tovcert::CCertInstance> instance;
  if (kind == kGeneric) {
    instance = std::make_unique<tovcert::CCertInstance>("Bench", "Generic", profile.c_str(),
                                                        ".pem", "certs");
  } else {
    const std::string dir = profile + (kind == kEncrypted ? "encrypted/" : "plain/");
    std::filesystem::create_directories(dir);
    auto info = std::make_unique<tovcert::CCertInstance::cert_instance_info_t>();
    info->Group = "Bench";
    info->Name = kind == kEncrypted ? "Encrypted" : "Plain";
    info->ProfileDirectory = profile.c_str();
    info->Extension = ".pem";
    info->CertificateFileSpec = (dir + "instance.pem").c_str();
    info->CrlFileSpec = (dir + "instance.crl").c_str();
    info->StorageDirectory = dir.c_str();
    const std::string key = dir + "instance_private_key.pem";
    if (kind == kEncrypted) {
      info->KeyInstaller = std::make_unique<tovcert::store::FilePemPrivateKeyInstaller>(
          key.c_str(), 1009, [](std::uint32_t id, libsecure::CPassword& password) {
            libsecure::GetKeyProvider()->RetrieveInstancePassword(id, password);
          });
    } else {
      info->KeyInstaller =
          std::make_unique<tovcert::store::UnencryptedFilePemPrivateKeyInstaller>(key.c_str());
    }
    instance = std::make_unique<tovcert::CCertInstance>(std::move(info));
  }
  auto first = std::make_unique<tovssl::CCertificate>();
  if (!instance->Install(kLifespan, first, kSeed)) std::abort();
  return instance;
}

void BM_RsaKeyGeneration(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    if (key == nullptr) std::abort();
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
  }
}
// Key generation time varies widely with the primes found: a long run.
BENCHMARK(BM_RsaKeyGeneration)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_InstallComplete(benchmark::State& state) {
  const auto instance = CompleteInstance(static_cast<Kind>(state.range(0)));
  for (auto _ : state) {
    auto holder = std::make_unique<tovssl::CCertificate>();
    if (!instance->Install(kLifespan, holder, kSeed)) std::abort();
    benchmark::DoNotOptimize(holder);
  }
}
BENCHMARK(BM_InstallComplete)
    ->ArgName("kind")  // 0 encrypted key file, 1 unencrypted key file, 2 generic instance
    ->Arg(kEncrypted)
    ->Arg(kUnencrypted)
    ->Arg(kGeneric)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UAInstallComplete(benchmark::State& state) {
  Sandbox();
  tovcert::ua::CUACertInstance instance("Bench");
  if (!instance.Install(tovcert::ua::UACertConfig{static_cast<std::int32_t>(kLifespan)})) {
    std::abort();
  }
  for (auto _ : state) {
    if (!instance.Install(tovcert::ua::UACertConfig{static_cast<std::int32_t>(kLifespan)})) {
      std::abort();
    }
  }
}
BENCHMARK(BM_UAInstallComplete)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
