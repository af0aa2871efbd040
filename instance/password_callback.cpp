/*
 * Fetches a feature's password through the callback and opens a PEM key file with it, the text
 * passing from CPassword through SecretText to the PEM reader.
 */
#include "instance/password_callback_internal.h"

#include "platform/secure.h"

namespace tovcert::store {

void _RetrievePassword(const RetrieveInstancePasswordCb& callback, std::uint32_t featureId,
                       tovplatform::SecretText& password) {
  libsecure::CPassword secret("");
  callback(featureId, secret);
  secret.GetPlainText(password);
}

tovssl::pem_data_t _ReadKeyFile(const char* keyFileSpec, std::uint32_t featureId,
                                const RetrieveInstancePasswordCb& callback, bool* noPassword) {
  tovplatform::SecretText password;
  _RetrievePassword(callback, featureId, password);
  if (noPassword != nullptr) *noPassword = password.empty();
  // The result is built before `password` is destroyed, so the pointer holds throughout.
  return tovssl::pem_data_t(keyFileSpec, password.c_str());
}

}  // namespace tovcert::store
