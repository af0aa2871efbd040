// The platform's module system: module objects, their resource data and
// the per-thread notifications of a module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

namespace tovplatform {

// IModule is the root interface of module objects.
class TOV_EXPORT IModule {
 public:
  virtual ~IModule();
  // GetThreadCallsEnabled is false once DisableThreadLibraryCalls ran.
  virtual bool GetThreadCallsEnabled() const = 0;
  virtual void SetThreadCallsEnabled(bool enabled) = 0;
};

class TOV_EXPORT ILinkedObject : public IModule {
 public:
  ~ILinkedObject() override;
};

class TOV_EXPORT ISharedObject : public ILinkedObject {
 public:
  ~ISharedObject() override;
};

// One resource of a module.
struct TOV_EXPORT CResourceEntry {
  std::uint32_t Id = 0;
  std::string Data;
};

// CResourceData describes a module's resources: a list of entries that
// owns its storage, then plain fields. The default constructor fills in
// the platform's defaults.
struct TOV_EXPORT CResourceData {
  CResourceData();
  std::vector<CResourceEntry> Entries;
  std::uint32_t LanguageId;
  std::uint32_t CodePage;
  std::uint64_t Flags;
};

// The module entry callback: (module, reason, reserved) → result.
using DllMainFn = std::int32_t (*)(IModule*, std::uint32_t, void*);

// CreateSharedObject creates a module object for the module whose entry
// callback is `entry`, with a copy of `resources`. Null on failure, also
// for a null `entry`. The object starts with thread calls enabled. The
// caller owns it and gives it back with DestroySharedObject.
TOV_EXPORT ISharedObject* CreateSharedObject(DllMainFn entry, const CResourceData& resources);
// DestroySharedObject destroys a module object made by CreateSharedObject;
// null does nothing.
TOV_EXPORT void DestroySharedObject(ISharedObject* object);
// GetLiveSharedObjectCount is how many module objects exist now.
TOV_EXPORT unsigned GetLiveSharedObjectCount();

}  // namespace tovplatform

namespace tovwin {

// DisableThreadLibraryCalls stops thread attach and detach notifications
// for `module`. False for null.
TOV_EXPORT bool DisableThreadLibraryCalls(tovplatform::IModule* module);

}  // namespace tovwin
