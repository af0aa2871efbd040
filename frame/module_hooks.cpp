// The automatic load and unload hooks. This file is linked after every
// other source of libcert.so, so the loader builds the object below after
// all of the library's other namespace-scope objects and destroys it
// before them.
#include "frame/module_frame.h"
#include "platform/exception.h"

namespace {

struct ModuleHooks {
  ModuleHooks() {
    // An exception cannot leave a constructor the dynamic loader runs: it
    // would end the process. When the platform creates no module object,
    // the library stays loaded with no module recorded.
    try {
      tovcert::init_dll();
    } catch (const tovplatform::CException&) {
    }
  }
  ModuleHooks(const ModuleHooks&) = delete;
  ModuleHooks& operator=(const ModuleHooks&) = delete;
  ~ModuleHooks() { tovcert::release_dll(); }
};

const ModuleHooks g_hooks;

}  // namespace
