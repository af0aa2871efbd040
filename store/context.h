// CContext is one certificate store instance: a store feature and an
// instance index. It fixes, once, every directory and file of the store
// and the settings the store operations need, and it lays the store's
// directories out on disk when it is made.
//
// Layout, with B = GetBaseCertDirectory(), group G, name N and index i:
//   B                          base of all stores (created)
//   D = B[G/]N/                the store directory (ProfileDirectory)
//   D certs/                   the storage directory (created), holding
//     stem.PEM                   the instance certificate
//     stem.CRL                   the certificate revocation list
//     stem_private_key.PEM       the instance private key
//     stem_trust_store.PEM       the trust store
// The stem is G, then "_" when G is not empty, then N, then "_i" when i is
// not 0: "Varnholt", "Substation Messaging Client_1", "G_N_2", "_3", "G_".
// Names are used as they are, blanks and capitals included. Failures to
// create directories are not reported; the operations that later use the
// files meet them. The base, group, store and storage directories are
// checked on the way down (CheckDirectories): a store with a directory
// that is someone else's or writable by others is refused, since whoever
// may write there could swap the key and certificate for their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/key_pair.h"
#include "store/feature.h"
#include "store/store_directory.h"

namespace tovcert::store {

class TOV_EXPORT CContext {
 public:
  // context_info_t is the record a context holds; built once, never
  // changed.
  struct context_info_t {
    bool SupportsInstanceCertificate = false;
    bool IsPrivateKeyEncrypted = false;
    bool IsLocal = false;
    tovwin::CString Name;
    tovwin::CString Group;
    std::uint32_t Id = 0;
    std::uint32_t Index = 0;
    // The store directory D; ends with '/'.
    tovwin::CString ProfileDirectory;
    // D followed by "certs/".
    tovwin::CString CertificateStorageDirectory;
    tovwin::CString InstanceCertificateFileSpec;
    tovwin::CString CrlFileSpec;
    tovwin::CString InstanceCertificatePrivateKeyFileSpec;
    tovwin::CString TrustFileSpec;
    tovssl::CKeyPair::seed_security_t KeySeedSecurity = 0;
    std::vector<tovwin::CString> InstanceCertificateFriendlyNames;
    // What the check of the store's directories found. When it refuses
    // them, every directory and file path of the record is empty, so that
    // no operation given the context reaches a file there.
    DirectoryCheck Directories;
  };

  // Makes the context of instance `index` of `feature`, with the feature's
  // settings.
  CContext(const Feature& feature, std::uint32_t index);
  // Makes the same context without laying anything out: missing
  // directories stay missing (their files read as absent), and a
  // replacement that a crash interrupted is left as it is. For callers
  // that only look, such as a command's dry run.
  struct LookOnly {};
  CContext(const Feature& feature, std::uint32_t index, LookOnly);
  // Makes a context for any group and name: the settings are the defaults
  // of a Feature (instance certificates, encrypted private key, not local,
  // key strength 2048, no friendly names), whatever `id` is.
  CContext(const tovwin::CString& group, const tovwin::CString& name, std::uint32_t id,
           std::uint32_t index);
  CContext(const CContext&) = delete;
  CContext& operator=(const CContext&) = delete;
  // Movable. A moved-from context has no record and answers with the
  // defaults listed at the accessors.
  CContext(CContext&& other) noexcept;
  CContext& operator=(CContext&& other) noexcept;
  ~CContext();

  // _CreateContextInfo builds the record of instance `index` of `feature`
  // and checks and creates the base, store and storage directories on the
  // way, top down, creating nothing below a refused one. For
  // the constructors; not meant for other callers.
  // With `create` false it creates nothing and leaves an interrupted
  // replacement alone.
  static std::unique_ptr<context_info_t> _CreateContextInfo(const Feature& feature,
                                                            std::uint32_t index, bool create = true);

  // The accessors return copies. Without a record they answer true, true,
  // false, 0, 0, empty texts, an empty list and 2048.
  bool GetSupportsInstanceCertificate() const;
  bool GetIsPrivateKeyEncrypted() const;
  bool GetIsLocal() const;
  std::uint32_t GetIndex() const;
  std::uint32_t GetId() const;
  tovwin::CString GetName() const;
  tovwin::CString GetGroup() const;
  tovwin::CString GetProfileDirectory() const;
  tovwin::CString GetCertificateStorageDirectory() const;
  tovwin::CString GetInstanceCertificateFileSpec() const;
  tovwin::CString GetCrlFileSpec() const;
  tovwin::CString GetInstanceCertificatePrivateKeyFileSpec() const;
  tovwin::CString GetTrustFileSpec() const;
  std::vector<tovwin::CString> GetInstanceCertificateFriendlyNames() const;
  tovssl::CKeyPair::seed_security_t GetKeySeedSecurity() const;
  // GetDirectoryCheck is what the check of the store's directories found
  // when the context was made (kTrusted without a record).
  DirectoryCheck GetDirectoryCheck() const;

 private:
  std::unique_ptr<context_info_t> info_;
};

// ContextHandle is how callers hold a store context; every store operation
// takes one by constant reference.
using ContextHandle = std::unique_ptr<CContext>;

// CreateContext returns the context of instance `index` of the installed
// store feature with id `featureId` (see GetFeatures), laying its
// directories out. Any index is accepted. When no installed feature has
// that id, the handle is empty and nothing is created: callers must test
// it. When a directory of the store is refused (DirectoryCheck::Refused),
// the handle is empty too, so every store operation given it fails
// without reading or writing a file; `refusal`, when not null, receives
// the check's answer (kTrusted when the handle is empty for want of the
// feature), naming the directory and why.
TOV_EXPORT ContextHandle CreateContext(std::uint32_t featureId, std::uint32_t index);
TOV_EXPORT ContextHandle CreateContext(std::uint32_t featureId, std::uint32_t index, DirectoryCheck* refusal);

// OpenContext is CreateContext for a caller that only looks: the same
// context, empty in the same cases, but it creates no directory and
// leaves a replacement that a crash interrupted as it is (no file below
// the stores is written, renamed or deleted, and no lock is taken). A
// store whose directories are missing reads as a store without files.
TOV_EXPORT ContextHandle OpenContext(std::uint32_t featureId, std::uint32_t index, DirectoryCheck* refusal);

}  // namespace tovcert::store
