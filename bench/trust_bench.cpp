// Trust stores of 10 to 10,000 certificates, each operation measured
// against a raw OpenSSL loop over the same file in the same run:
//   - LoadTrustStore and VerifyTrustImportFile against PEM_read_bio_X509
//     until the end of the file;
//   - SaveTrustStore against PEM_write_bio_X509 for each certificate.
// The store's save also moves the old file aside, writes through a
// temporary file and syncs; its load hands each certificate to a callable.
// bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ssl/certificate.h"
#include "platform/ssl/pem_data.h"
#include "store/context.h"
#include "store/trust_store.h"
#include "bench/bench_root.h"

namespace {

struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeX509 {
  void operator()(X509* x509) const { X509_free(x509); }
};
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, FreeBio>;
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

// The sandbox every run works in: the Varnholt store and, per size, a PEM
// file of that many self-signed certificates.
class Fixture {
 public:
  Fixture() {
    root_.PointSettingsHere();
    if (!root_.Touch("app/varnholtinterface.so")) std::abort();
    context_ = tovcert::store::CreateContext(1009, 0);
    if (!context_) std::abort();
    key_.reset(EVP_EC_gen("P-256"));
  }
  const tovcert::store::ContextHandle& Context() const { return context_; }
  std::string TrustFile() const { return context_->GetTrustFileSpec().str(); }

  // A PEM file of `count` certificates, made once.
  const std::string& Source(int count) {
    std::string& path = sources_[count];
    if (!path.empty()) return path;
    path = root_.Path() + "source_" + std::to_string(count) + ".pem";
    Bio out(BIO_new_file(path.c_str(), "w"));
    for (int i = 0; i < count; ++i) {
      X509Ptr certificate(X509_new());
      X509_set_version(certificate.get(), X509_VERSION_3);
      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), i + 1);
      X509_NAME* name = X509_get_subject_name(certificate.get());
      const std::string cn = "peer " + std::to_string(i);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
      X509_set_issuer_name(certificate.get(), name);
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400L * 365);
      X509_set_pubkey(certificate.get(), key_.get());
      X509_sign(certificate.get(), key_.get(), EVP_sha256());
      PEM_write_bio_X509(out.get(), certificate.get());
    }
    return path;
  }

 private:
  bench_support::BenchRoot root_;
  tovcert::store::ContextHandle context_;
  Key key_;
  std::map<int, std::string> sources_;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The baseline for reading: every certificate of the file, until EOF.
int RawRead(const std::string& path) {
  Bio in(BIO_new_file(path.c_str(), "r"));
  int count = 0;
  while (X509Ptr certificate{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)}) ++count;
  return count;
}

void BM_RawPemRead(benchmark::State& state) {
  const std::string& source = TheFixture().Source(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RawRead(source));
}

void BM_LoadTrustStore(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  std::filesystem::copy_file(fixture.Source(static_cast<int>(state.range(0))), fixture.TrustFile(),
                             std::filesystem::copy_options::overwrite_existing);
  for (auto _ : state) {
    int count = 0;
    const bool ok =
        tovcert::store::LoadTrustStore(fixture.Context(), [&](tovssl::CCertificate&&) { ++count; });
    if (!ok || count != state.range(0)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(count);
  }
}

void BM_VerifyTrustImportFile(benchmark::State& state) {
  const tovwin::CString source(TheFixture().Source(static_cast<int>(state.range(0))).c_str());
  for (auto _ : state) {
    std::int32_t expired = 0;
    std::int32_t bad = 0;
    if (!tovcert::store::VerifyTrustImportFile(source, expired, bad) || expired != 0 || bad != 0) {
      state.SkipWithError("verify failed");
    }
  }
}

// The baseline for writing: each certificate appended with
// PEM_write_bio_X509 to one file.
void BM_RawPemWrite(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  std::vector<X509Ptr> certificates;
  {
    Bio in(BIO_new_file(fixture.Source(static_cast<int>(state.range(0))).c_str(), "r"));
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
      certificates.emplace_back(certificate);
    }
  }
  const std::string path = fixture.TrustFile() + ".raw";
  for (auto _ : state) {
    Bio out(BIO_new_file(path.c_str(), "w"));
    for (const X509Ptr& certificate : certificates) PEM_write_bio_X509(out.get(), certificate.get());
  }
}

void BM_SaveTrustStore(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const tovssl::pem_data_t source(fixture.Source(static_cast<int>(state.range(0))).c_str(), "");
  for (auto _ : state) {
    if (!tovcert::store::SaveTrustStore(fixture.Context(), source.certificates)) {
      state.SkipWithError("save failed");
    }
  }
}

#define TRUST_SIZES ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_RawPemRead) TRUST_SIZES;
BENCHMARK(BM_LoadTrustStore) TRUST_SIZES;
BENCHMARK(BM_VerifyTrustImportFile) TRUST_SIZES;
BENCHMARK(BM_RawPemWrite) TRUST_SIZES;
BENCHMARK(BM_SaveTrustStore) TRUST_SIZES;

}  // namespace

BENCHMARK_MAIN();
