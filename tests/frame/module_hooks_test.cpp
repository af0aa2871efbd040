// The load and unload hooks as the dynamic loader runs them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/fault_seam_internal.h"
#include "platform/module.h"
#include "tests/support/scoped_fault.h"

namespace {

using tovplatform::GetLiveSharedObjectCount;
using GetModuleFn = tovplatform::IModule* (*)();

GetModuleFn FindGetModule(void* library) {
  return reinterpret_cast<GetModuleFn>(dlsym(library, "GetModule"));
}

TEST(FrameLoad, DlopenRecordsTheModuleAndDlcloseDestroysIt) {
  ASSERT_EQ(GetLiveSharedObjectCount(), 0u);
  void* library = dlopen(LIBCERT_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  GetModuleFn get_module = FindGetModule(library);
  ASSERT_NE(get_module, nullptr) << dlerror();

  tovplatform::IModule* module = get_module();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetLiveSharedObjectCount(), 1u);
  // The type information is shared between the two libraries.
  EXPECT_NE(dynamic_cast<tovplatform::ISharedObject*>(module), nullptr);
  EXPECT_FALSE(module->GetThreadCallsEnabled());
  EXPECT_EQ(get_module(), module);

  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(GetLiveSharedObjectCount(), 0u);
}

TEST(FrameLoad, FailedModuleCreationLoadsWithNoModule) {
  testing_support::ScopedFault fault(tovplatform::fault::Op::kCreateSharedObject);
  void* library = dlopen(LIBCERT_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  GetModuleFn get_module = FindGetModule(library);
  ASSERT_NE(get_module, nullptr);
  EXPECT_EQ(get_module(), nullptr);
  EXPECT_EQ(GetLiveSharedObjectCount(), 0u);
  ASSERT_EQ(dlclose(library), 0);

  // The failure was the platform's, not the library's: the next load works.
  library = dlopen(LIBCERT_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(FindGetModule(library)(), nullptr);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(GetLiveSharedObjectCount(), 0u);
}

}  // namespace
