/*
 * Sorts a store into one Generation by a chain of checks on its files, where the first that
 * applies decides.
 */
#include "generation_prediction.h"

#include "certificate_description.h"
#include "store_lookup.h"
#include "platform/files.h"
#include "store/verification.h"

namespace certstore {

Generation PredictGeneration(const tovcert::store::ContextHandle& context) {
  if (!tovplatform::FileExists(context->GetInstanceCertificateFileSpec().c_str())) return Generation::kCreated;
  // Asked before the certificate is read: without a usable key even an unreadable certificate is
  // replaced, not kept.
  if (tovcert::store::GetInstanceKeyType(context, kLookPasswords) == tovcert::store::KeyType::kNone)
    return Generation::kReplaced;
  if (ThumbprintOf(context).empty()) return Generation::kUnreadable;
  tovwin::CString display;
  if (tovcert::store::CheckInstanceCertificate(context, display, kLookPasswords) ==
      tovcert::store::VerifyStatus::kKeyMismatch)
    return Generation::kKeyMismatch;
  return Generation::kKept;
}

}  // namespace certstore
