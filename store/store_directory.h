// Where the feature certificate stores live.
#pragma once

#include "platform/cstring.h"
#include "platform/export.h"

namespace tovcert::store {

// GetCertStoreName is "CertificateStore", the name of the directory that
// holds every feature store.
TOV_EXPORT tovwin::CString GetCertStoreName();

// GetBaseCertDirectory is the base directory of all feature stores: the
// shared application profile directory, then "CertificateStore", then
// '/'. It creates nothing; creating a store context creates it.
TOV_EXPORT tovwin::CString GetBaseCertDirectory();

}  // namespace tovcert::store
