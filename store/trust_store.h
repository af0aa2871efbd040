// A feature store's trust store: the peer certificates the feature
// accepts, kept in one PEM file (CContext::GetTrustFileSpec) as one
// certificate block per certificate, in list order. No trust file means an
// empty trust store. Every store context has a trust store, also one
// without instance certificates. The library keeps no trust store state:
// each call reads or writes the file anew.
//
// Every operation that takes a context handle answers an empty handle
// (what CreateContext gives for a feature that is not installed) with
// false: it touches no file and invokes no callable.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "store/context.h"

namespace tovcert::store {

// TrustCertificateCb receives one certificate of a trust store; it may
// move from it.
using TrustCertificateCb = std::function<void(tovssl::CCertificate&&)>;

// VerifyTrustImportFile examines the PEM file at `path` as a source of
// trusted certificates. When it holds at least one certificate it sets
// both counters to 0, counts in `expiredCount` the certificates that have
// expired and in `badSignatureCount` the self-signed ones whose signature
// does not verify (an expired one counts as expired only), and returns
// true. When it holds no certificate (missing, empty or unreadable file)
// it returns false and leaves the counters as they were. The file is read
// once.
[[nodiscard]] TOV_EXPORT bool VerifyTrustImportFile(const tovwin::CString& path, std::int32_t& expiredCount,
                                      std::int32_t& badSignatureCount);

// LoadTrustStore hands every certificate of the context's trust file to
// `callback`, one call each, in file order, expired and broken ones
// included; the file is read once. True when the file holds certificates,
// and also when it holds only private keys (no call is made then). False,
// never an exception, when the file yields neither (missing, empty or
// unreadable), when `callback` is empty or throws, or for an empty handle.
// Certificates handed over before a failure stay handed over.
TOV_EXPORT bool LoadTrustStore(const ContextHandle& context, TrustCertificateCb callback);

// SaveTrustStore replaces the context's trust file so that it holds
// exactly `certificates`, in list order (0644); an empty list removes the
// file. The new file's text is made whole first; the old file stays
// readable in place, also kept under a second name in the storage
// directory (the first free "TempFile%d.PEM" name, with a record of it,
// see store/replacement_internal.h) until the new file has replaced it in
// one rename, and is then deleted. A reader finds the old list or the new
// one, never none, and a crash leaves the one or the other (the next
// operation on the store clears up after it). False, with nothing changed
// and nothing kept, when the new file would be larger than the reader
// takes (tovssl::kMaxInputSize), so that it could never be loaded again,
// or when a certificate cannot be encoded. False when the old file cannot
// be kept aside or another process holds the storage directory's lock for
// longer than the wait (TOV_LOCK_WAIT_SECONDS, 60 seconds by default)
// (nothing changed both times), or when the new one cannot be written
// (the old file is in place, byte for byte, and no temporary file
// remains). False for an empty handle. Exceptions while the old file is
// kept aside reach the caller.
[[nodiscard]] TOV_EXPORT bool SaveTrustStore(const ContextHandle& context,
                               const std::vector<tovssl::CCertificate>& certificates);

}  // namespace tovcert::store
