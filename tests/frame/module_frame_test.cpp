// The frame's functions, called directly in a program that links libcert
// (so the load hook has already run when a test starts).
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/module_frame.h"
#include "platform/exception.h"
#include "platform/fault_seam_internal.h"
#include "tests/support/scoped_fault.h"

namespace {

using tovplatform::CResourceData;
using tovplatform::GetLiveSharedObjectCount;
using tovplatform::IModule;
using tovplatform::ISharedObject;

void Fill(CResourceData& data) {
  data.Entries.push_back({7, "resource"});
  data.LanguageId = 0x0407;
  data.CodePage = 1252;
  data.Flags = 3;
}

void ExpectEmpty(const CResourceData& data) {
  EXPECT_TRUE(data.Entries.empty());
  EXPECT_EQ(data.Entries.capacity(), 0u);
  EXPECT_EQ(data.LanguageId, 0u);
  EXPECT_EQ(data.CodePage, 0u);
  EXPECT_EQ(data.Flags, 0u);
}

TEST(Frame, LoadRecordsTheModuleAndEmptiesTheResources) {
  IModule* module = GetModule();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(tovcert::GetInstance(), module);
  EXPECT_EQ(*tovcert::_GetInstance(), module);
  EXPECT_EQ(GetLiveSharedObjectCount(), 1u);
  EXPECT_NE(dynamic_cast<ISharedObject*>(module), nullptr);
  EXPECT_FALSE(module->GetThreadCallsEnabled());

  // The platform's constructor puts non-zero defaults in; the load emptied them.
  const CResourceData defaults;
  EXPECT_NE(defaults.LanguageId, 0u);
  EXPECT_NE(defaults.CodePage, 0u);
  EXPECT_NE(defaults.Flags, 0u);
  ExpectEmpty(tovcert::GetResourceData());
  EXPECT_EQ(&tovcert::GetResourceData(), &tovcert::GetResourceData());

  EXPECT_EQ(tovcert::GetTraceId(), 0u);
  EXPECT_EQ(tovcert::GetTraceId(), 0u);
}

TEST(Frame, DllMainAnswersOneForEveryReason) {
  IModule* module = tovcert::GetInstance();
  for (std::uint32_t reason : {0u, 1u, 2u, 3u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(reason);
    Fill(tovcert::GetResourceData());
    EXPECT_EQ(tovcert::DllMain(module, reason, nullptr), 1);
    EXPECT_EQ(tovcert::GetInstance(), module);
    EXPECT_EQ(GetLiveSharedObjectCount(), 1u);
    if (reason == 0) {
      ExpectEmpty(tovcert::GetResourceData());
    } else {
      EXPECT_EQ(tovcert::GetResourceData().Entries.size(), 1u);  // untouched
    }
    tovcert::InitResources();
  }
}

TEST(Frame, AttachAgainReplacesTheModuleAndEmptiesTheResources) {
  IModule* first = tovcert::GetInstance();
  ISharedObject* second = tovplatform::CreateSharedObject(&tovcert::DllMain, tovcert::GetResourceData());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->GetThreadCallsEnabled());
  Fill(tovcert::GetResourceData());

  EXPECT_EQ(tovcert::DllMain(second, 0, nullptr), 1);
  EXPECT_EQ(GetModule(), second);
  ExpectEmpty(tovcert::GetResourceData());
  EXPECT_FALSE(second->GetThreadCallsEnabled());

  // The replaced object is ours to hand back; the unload hook releases the second.
  tovplatform::DestroySharedObject(dynamic_cast<ISharedObject*>(first));
  EXPECT_EQ(GetLiveSharedObjectCount(), 1u);
}

TEST(Frame, InitDllRaisesAndRecordsNothingWhenCreationFails) {
  IModule* module = tovcert::GetInstance();
  Fill(tovcert::GetResourceData());
  testing_support::ScopedFault fault(tovplatform::fault::Op::kCreateSharedObject);
  try {
    tovcert::init_dll();
    FAIL() << "init_dll did not raise";
  } catch (const tovplatform::CException& e) {
    EXPECT_EQ(e.GetCode(), -1);
  }
  EXPECT_EQ(tovcert::GetInstance(), module);
  EXPECT_EQ(GetLiveSharedObjectCount(), 1u);
  EXPECT_EQ(tovcert::GetResourceData().Entries.size(), 1u);  // DllMain did not run
}

TEST(Frame, ReleaseDllHandsTheModuleBackOnce) {
  tovcert::release_dll();
  EXPECT_EQ(GetLiveSharedObjectCount(), 0u);
  EXPECT_EQ(GetModule(), nullptr);
  // Nothing is left to release, here or in the unload hook at exit.
  tovcert::release_dll();
  EXPECT_EQ(GetLiveSharedObjectCount(), 0u);
}

// A module object that the platform did not make.
class PlainModule : public IModule {
 public:
  explicit PlainModule(bool& destroyed) : destroyed_(destroyed) {}
  ~PlainModule() override { destroyed_ = true; }
  bool GetThreadCallsEnabled() const override { return true; }
  void SetThreadCallsEnabled(bool) override {}

 private:
  bool& destroyed_;
};

// A second load hook replaces the recorded module object; the one it
// replaced was the library's and goes back to the platform, as the unload
// hook would have given it back. One that the platform did not make stays.
TEST(Frame, InitDllAgainHandsTheReplacedModuleBack) {
  IModule* first = GetModule();
  tovcert::init_dll();
  IModule* second = GetModule();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->GetThreadCallsEnabled());
  EXPECT_EQ(GetLiveSharedObjectCount(), 1u);

  bool destroyed = false;
  PlainModule plain(destroyed);
  *tovcert::_GetInstance() = &plain;
  tovcert::init_dll();
  EXPECT_FALSE(destroyed);
  EXPECT_NE(GetModule(), &plain);
  EXPECT_EQ(GetLiveSharedObjectCount(), 2u);  // `second` was no longer recorded

  tovcert::release_dll();
  tovplatform::DestroySharedObject(dynamic_cast<ISharedObject*>(second));
  EXPECT_EQ(GetLiveSharedObjectCount(), 0u);
  EXPECT_EQ(GetModule(), nullptr);
}

TEST(Frame, ReleaseDllWithoutASharedObjectMakesNoPlatformCall) {
  IModule* loaded = tovcert::GetInstance();
  bool destroyed = false;
  PlainModule plain(destroyed);
  for (IModule* recorded : {static_cast<IModule*>(nullptr), static_cast<IModule*>(&plain)}) {
    *tovcert::_GetInstance() = recorded;
    tovcert::release_dll();
    EXPECT_EQ(tovcert::GetInstance(), recorded);
    EXPECT_EQ(GetLiveSharedObjectCount(), 1u);
    EXPECT_FALSE(destroyed);
  }
  *tovcert::_GetInstance() = loaded;
}

}  // namespace
