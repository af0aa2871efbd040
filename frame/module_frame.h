// The library's frame: its life as a module of the platform's module
// system. When libcert.so is mapped, init_dll creates and records the
// library's module object; when it is unmapped, release_dll hands the
// object back to the platform.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/module.h"

namespace tovcert {

// init_dll is the load hook. It creates the module object through the
// platform and calls DllMain with reason 0. A shared object recorded
// before is replaced and given back to the platform. When the platform
// creates no object it raises tovplatform::CException with code -1 and
// records nothing (the module recorded before stays).
//
// The library runs init_dll itself when it is mapped, and release_dll when
// it is unmapped. An exception cannot cross the dynamic loader, so the
// automatic hook catches that CException: the library then stays loaded
// with no module recorded, and GetModule answers null.
TOV_EXPORT void init_dll();
// release_dll is the unload hook: DllMain with reason 1, then the module
// object goes back to the platform and the instance slot is cleared.
// Does nothing (and calls nothing of the platform) when no module is
// recorded or the recorded one is not a shared object.
TOV_EXPORT void release_dll();

// DllMain dispatches a module notification: 0 attach, 1 detach, 2 thread
// attach, 3 thread detach; other reasons do nothing. Always returns 1.
TOV_EXPORT std::int32_t DllMain(tovplatform::IModule* module, std::uint32_t reason, void* reserved);

// InitLib turns off thread attach and detach notifications for the
// recorded module. ReleaseLib and the thread hooks do nothing.
TOV_EXPORT void InitLib();
TOV_EXPORT void ReleaseLib();
TOV_EXPORT void ThreadAttachLib();
TOV_EXPORT void ThreadDetachLib();

// _GetInstance is the address of the module instance slot.
TOV_EXPORT tovplatform::IModule** _GetInstance();
// GetInstance is the recorded module object; null before load completes.
TOV_EXPORT tovplatform::IModule* GetInstance();

// GetResourceData is the library's resource data, created on first use.
TOV_EXPORT tovplatform::CResourceData& GetResourceData();
// InitResources empties the resource data: no entries, every field zero.
TOV_EXPORT void InitResources();
// GetTraceId is the library's trace identifier: always 0.
TOV_EXPORT std::uint32_t GetTraceId();

}  // namespace tovcert

// GetModule is GetInstance under a plain C name, for dlsym.
extern "C" TOV_EXPORT tovplatform::IModule* GetModule();
