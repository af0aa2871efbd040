#include "store/feature_list.h"

#include <atomic>

#include "catalogue/feature_lookup.h"
#include "platform/critical_section.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/feature_list_internal.h"

namespace tovcert::store {

namespace {

using tovwin::CString;

// The group of every store feature.
const CString kStoreFeatureGroup;

std::atomic<unsigned> g_cache_builds{0};

FeatureList BuildFeatureList() {
  auto varnholt = std::make_shared<Feature>(kStoreFeatureGroup, "Varnholt", 1009);
  auto telemetry = std::make_shared<Feature>(kStoreFeatureGroup, "Telemetry Client", 186);
  auto gateway = std::make_shared<Feature>(kStoreFeatureGroup, "Unified Gateway", 192);
  gateway->AuxiliaryFlag = true;
  gateway->IsLocal = true;
  gateway->IsPrivateKeyEncrypted = false;
  auto controller = std::make_shared<Feature>(kStoreFeatureGroup, "Controller Plus Ethernet", 191);
  controller->SupportsInstanceCertificate = false;
  auto substation =
      std::make_shared<Feature>(kStoreFeatureGroup, "Substation Messaging Client", 172);
  substation->InstanceCertificateFriendlyNames = {CString("MMS"), CString("TLS")};
  return {varnholt, telemetry, gateway, controller, substation};
}

// IsInstalled is true when the feature's module file is in the application
// directory, its "drivers" or its "plugins" directory.
bool IsInstalled(const Feature& feature) {
  CString module = tovplatform::CStringFromUtf8String(
      tovfeatures::GetFeatureEntryByID(static_cast<std::int32_t>(feature.Id))->Module);
  module += ".so";
  const CString appDir = tovplatform::GetAppDir();
  for (const char* below : {"", "drivers", "plugins"}) {
    const std::string path =
        tovplatform::JoinPath(tovplatform::JoinPath(appDir.view(), below), module.view());
    if (tovplatform::FileExists(path.c_str())) return true;
  }
  return false;
}

// InstalledFeatureCache holds the installed store features, found once.
// Members are destroyed in reverse order: the list, then its lock.
struct InstalledFeatureCache {
  InstalledFeatureCache() {
    g_cache_builds.fetch_add(1, std::memory_order_relaxed);
    for (std::shared_ptr<const Feature>& feature : BuildFeatureList()) {
      if (IsInstalled(*feature)) installed.push_back(std::move(feature));
    }
  }

  tovthread::CCriticalSection lock;
  FeatureList installed;
};

InstalledFeatureCache& GetCache() {
  // Built once under C++'s thread-safe initialisation of local statics;
  // a build that throws leaves nothing behind and the next call retries.
  static InstalledFeatureCache cache;
  return cache;
}

class ScopedLock {
 public:
  explicit ScopedLock(tovthread::CCriticalSection& lock) : lock_(lock) {
    lock_.Lock(tovthread::CCriticalSection::kInfinite);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() { lock_.Unlock(); }

 private:
  tovthread::CCriticalSection& lock_;
};

}  // namespace

void GetFeatures(FeatureList& features) {
  InstalledFeatureCache& cache = GetCache();
  FeatureList copy;
  {
    ScopedLock hold(cache.lock);
    copy = cache.installed;
  }
  // The caller's previous entries leave with `copy`.
  features.swap(copy);
}

void GetInstalledFeatures(FeatureList& features) { GetFeatures(features); }

namespace internal {

unsigned InstalledFeatureCacheBuildCount() {
  return g_cache_builds.load(std::memory_order_relaxed);
}

}  // namespace internal

}  // namespace tovcert::store
