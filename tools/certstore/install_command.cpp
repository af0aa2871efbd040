// certstore install [--verbose]: a certificate for every store that lacks
// one, through the library's Install; a progress line per store, then the
// status table.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "command.h"
#include "disk_state.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"
#include "store/context.h"
#include "store/generation.h"
#include "store/verification.h"

namespace certstore {

namespace {

using tovcert::store::ContextHandle;
using tovcert::store::Feature;

struct InstallArgs {
  bool verbose = false;
};

void DeclareInstall(CLI::App& command, InstallArgs& args) {
  command.add_flag("--verbose", args.verbose, "Add thumbprints and paths to the table");
}

int RunInstall(Session& session, const InstallArgs& args) {
  const DiskState before(StateRoots());
  const std::vector<FeatureRef> features = Installed();
  std::vector<std::vector<std::string>> thumbprints;
  for (const auto& feature : features) {
    std::vector<std::string> per;
    // A store whose directories are refused ends the install before
    // anything is written.
    if (feature->SupportsInstanceCertificate)
      for (std::uint32_t i = 0; i < InstanceCount(*feature); ++i) per.push_back(ThumbprintOf(Context(*feature, i)));
    else
      (void)Context(*feature, 0);
    thumbprints.push_back(per);
  }

  tovcert::store::Install(kPasswords);

  bool complete = true;
  for (std::size_t f = 0; f < features.size(); ++f) {
    const Feature& feature = *features[f];
    if (!feature.SupportsInstanceCertificate) {
      session.Progress(StoreLabel(feature, 0) + ": trust store only, no instance certificate");
      continue;
    }
    for (std::uint32_t i = 0; i < InstanceCount(feature); ++i) {
      const ContextHandle context = Context(feature, i);
      const std::string now = ThumbprintOf(context);
      tovwin::CString display;
      const tovcert::store::VerifyStatus status = tovcert::store::CheckInstanceCertificate(context, display, kPasswords);
      std::string what;
      if (now.empty()) {
        what = "no certificate (it could not be created or written)";
        complete = false;
      } else if (status == tovcert::store::VerifyStatus::kNoPrivateKey) {
        // A certificate whose key does not open is no installation; the
        // library found it so and could not replace it.
        what = "certificate " + now + " in place, but its private key does not open and could not be replaced";
        complete = false;
      } else if (status == tovcert::store::VerifyStatus::kKeyMismatch) {
        // The key may be the only copy of some identity's key, so neither
        // file is replaced here; the operator decides which one is wrong.
        what = "key mismatch: certificate " + now +
               " in place beside a private key that is not its own; both are left as they are "
               "(reissue makes a new pair, import or accept installs a matching one)";
        complete = false;
      } else if (now == thumbprints[f][i]) {
        what = "certificate kept";
      } else {
        what = "new certificate " + now;
      }
      session.Progress(StoreLabel(feature, i) + ": " + what);
    }
  }
  session.doc()["changed"] = before.Changed();
  ShowRows(session, AllRows(features, args.verbose), args.verbose);
  if (!complete) Failed("not every store has a certificate that it can use (see the lines above)");
  return kExitOk;
}

}  // namespace

extern const Command kInstallCommand = {"", "install", "Give every store a certificate (stores that have one keep it)",
                                        Bind<InstallArgs, DeclareInstall, RunInstall>,
                                        "certstore install\n"
                                        "certstore install --verbose --json"};

}  // namespace certstore
