#include "frame/module_frame.h"

#include <vector>

#include "platform/exception.h"

namespace tovcert {

namespace {

// Written by DllMain on attach and cleared by release_dll once the object
// is handed back; read without a lock, as the loader runs both hooks.
tovplatform::IModule* g_instance = nullptr;

}  // namespace

void init_dll() {
  tovplatform::CResourceData& resources = GetResourceData();
  tovplatform::ISharedObject* module = tovplatform::CreateSharedObject(&DllMain, resources);
  if (module == nullptr) tovplatform::CException::Throw(-1);
  // A module object recorded before is the library's, as release_dll
  // treats it: once replaced, nothing would hand it back.
  auto* replaced = dynamic_cast<tovplatform::ISharedObject*>(GetInstance());
  DllMain(module, 0, nullptr);
  if (replaced != nullptr) tovplatform::DestroySharedObject(replaced);
}

void release_dll() {
  tovplatform::IModule* module = GetInstance();
  if (module == nullptr) return;
  auto* shared = dynamic_cast<tovplatform::ISharedObject*>(module);
  if (shared == nullptr) return;
  DllMain(shared, 1, nullptr);
  // The slot must not keep a pointer to a destroyed object: a second
  // release_dll, or GetModule after unload, would otherwise reach it.
  g_instance = nullptr;
  tovplatform::DestroySharedObject(shared);
}

std::int32_t DllMain(tovplatform::IModule* module, std::uint32_t reason, void* /*reserved*/) {
  switch (reason) {
    case 0:
      *_GetInstance() = module;
      InitResources();
      InitLib();
      break;
    case 1:
      ReleaseLib();
      break;
    case 2:
      ThreadAttachLib();
      break;
    case 3:
      ThreadDetachLib();
      break;
    default:
      break;
  }
  return 1;
}

void InitLib() { tovwin::DisableThreadLibraryCalls(GetInstance()); }
void ReleaseLib() {}
void ThreadAttachLib() {}
void ThreadDetachLib() {}

tovplatform::IModule** _GetInstance() { return &g_instance; }
tovplatform::IModule* GetInstance() { return g_instance; }

tovplatform::CResourceData& GetResourceData() {
  static tovplatform::CResourceData data;
  return data;
}

void InitResources() {
  tovplatform::CResourceData& data = GetResourceData();
  // Swapping with an empty list releases the storage too; clear() would
  // keep it.
  std::vector<tovplatform::CResourceEntry>().swap(data.Entries);
  data.LanguageId = 0;
  data.CodePage = 0;
  data.Flags = 0;
}

std::uint32_t GetTraceId() {
  static const std::uint32_t trace_id = 0;
  return trace_id;
}

}  // namespace tovcert

tovplatform::IModule* GetModule() { return tovcert::GetInstance(); }
