#include "platform/module.h"

#include <atomic>
#include <exception>

#include "platform/fault_seam_internal.h"

namespace tovplatform {

// The destructors are the key functions of the three interfaces: defining
// them here emits their type information once, in this library, so that a
// dynamic_cast in another module sees the same types.
IModule::~IModule() = default;
ILinkedObject::~ILinkedObject() = default;
ISharedObject::~ISharedObject() = default;

// The platform's defaults: US English, UTF-8, resources loaded.
CResourceData::CResourceData() : LanguageId(0x0409), CodePage(65001), Flags(1) {}

namespace {

std::atomic<unsigned> g_live_objects{0};

// CSharedObject is the platform's module object. The platform sends it no
// notifications of its own (it starts no threads), so it keeps only what
// the module system reports about it: its resources and whether thread
// calls are still wanted.
class CSharedObject final : public ISharedObject {
 public:
  explicit CSharedObject(const CResourceData& resources) : resources_(resources) {
    g_live_objects.fetch_add(1, std::memory_order_relaxed);
  }
  CSharedObject(const CSharedObject&) = delete;
  CSharedObject& operator=(const CSharedObject&) = delete;
  ~CSharedObject() override { g_live_objects.fetch_sub(1, std::memory_order_relaxed); }

  bool GetThreadCallsEnabled() const override { return thread_calls_enabled_; }
  void SetThreadCallsEnabled(bool enabled) override { thread_calls_enabled_ = enabled; }

 private:
  CResourceData resources_;
  bool thread_calls_enabled_ = true;
};

}  // namespace

ISharedObject* CreateSharedObject(DllMainFn entry, const CResourceData& resources) {
  if (entry == nullptr || fault::ShouldFail(fault::Op::kCreateSharedObject)) return nullptr;
  try {
    return new CSharedObject(resources);
  } catch (const std::exception&) {
    return nullptr;  // out of memory copying the resources
  }
}

void DestroySharedObject(ISharedObject* object) { delete object; }

unsigned GetLiveSharedObjectCount() { return g_live_objects.load(std::memory_order_relaxed); }

}  // namespace tovplatform

namespace tovwin {

bool DisableThreadLibraryCalls(tovplatform::IModule* module) {
  if (module == nullptr) return false;
  module->SetThreadCallsEnabled(false);
  return true;
}

}  // namespace tovwin
