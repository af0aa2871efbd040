// The parts of an export that do not depend on where the certificate and
// its key come from: judging the target and writing the file. The feature
// stores' export and the OPC UA instance's export share them. Not
// installed.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/secret_text.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/key_pair.h"
#include "store/certificate_export.h"

namespace tovcert::store {

// _IsBelow is true when `path`, its symbolic links followed as far as they
// lead, is `directory` or lies below it; also when either cannot be
// judged (such a target is not written).
bool _IsBelow(const std::string& path, const std::string& directory);

// _JudgeTarget answers kStoreFile when `path` lies below the stores' base
// directory or below one of `protectedDirectories`, kExists when it is
// there and `request.replace` was not asked, and kOk otherwise.
ExportStatus _JudgeTarget(const std::string& path, const export_request_t& request,
                          const std::vector<std::string>& protectedDirectories);

// _WriteExport writes `certificates` (the instance certificate first) to
// `path` as `request` says: kPem and kDer with mode 0644, kPkcs12 with
// `keyPair` (the first certificate's) under `password`, mode 0600 from the
// first byte; through a temporary file and a rename either way, so that
// on any answer but kOk the path is as it was.
ExportStatus _WriteExport(const tovwin::CString& path, const std::vector<tovssl::CCertificate>& certificates,
                          const tovssl::CKeyPair* keyPair, const export_request_t& request,
                          const tovplatform::SecretText& password);

}  // namespace tovcert::store
