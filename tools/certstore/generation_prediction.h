// What giving a store its certificate (install, generate) would do to the
// store, judged from its files without writing: the dry run of both.
#pragma once

#include "store/context.h"

namespace certstore {

enum class Generation {
  kCreated,      // no certificate file: a new certificate and key would be made
  kReplaced,     // a certificate whose key does not open: both would be made anew
  kKept,         // certificate and key in place: nothing would change
  kKeyMismatch,  // kept, but the key is not the certificate's
  kUnreadable,   // kept, but the certificate file cannot be read
};

// PredictGeneration judges the store as GenerateInstanceCertificate does:
// a store whose certificate file is there and whose key opens is left as
// it is; any other store gets a new certificate and key. It reads with the
// passwords of a dry run (no machine secret is created for them).
Generation PredictGeneration(const tovcert::store::ContextHandle& context);

}  // namespace certstore
