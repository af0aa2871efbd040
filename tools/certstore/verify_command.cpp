// certstore verify FEATURE [--index N]: exit status 0 only for a valid
// certificate.
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "session.h"
#include "store_lookup.h"
#include "store_rows.h"

namespace certstore {

namespace {

int RunVerify(Session& session, const StoreArgs& args) {
  const FeatureRef feature = InstanceFeature(args);
  const StatusRow row = StoreRow(*feature, args.index, false);
  const std::string state = row.json["state"];
  session.doc()["valid"] = state == "valid";
  if (state == "valid" || session.json()) ShowRows(session, {row}, false);
  if (state == "valid") return kExitOk;
  std::string what = "the certificate is " + state;
  if (state == "missing") what = "the certificate is missing (or its key does not open)";
  else if (state == "key mismatch") what = "key mismatch: the private key is not the certificate's";
  const std::string line = StoreLabel(*feature, args.index) + ": " + what;
  if (!session.json()) Failed(line);
  // The document says it too; the error line is on stderr as always.
  session.Problem("certstore: " + line);
  return kExitFailed;
}

}  // namespace

extern const Command kVerifyCommand = {"", "verify", "Check one store's certificate; exit status 0 only when it is valid",
                                       Bind<StoreArgs, FeatureArgument, RunVerify>,
                                       "certstore verify Varnholt\n"
                                       "certstore verify \"Substation Messaging Client\" --index 1"};

}  // namespace certstore
