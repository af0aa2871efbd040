// tovcert::CCertInstance is one application instance certificate as it
// lives on disk: a certificate file, a CRL file beside it and a private key
// held by a private key installer. It installs a certificate with its key
// pair, creates a fresh self-signed one, and removes all of it again. It
// holds no open resource: every call works on the files and the key store
// as they are at that moment. Two instances describing the same files must
// not be used at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "instance/private_key_installer.h"
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"

namespace tovcert {

class TOV_EXPORT CCertInstance {
 public:
  // cert_instance_info_t describes one instance; the certificate store
  // builds it from a store context.
  struct TOV_EXPORT cert_instance_info_t {
    bool IsLocal = false;              // certificates also name the loopback host
    tovwin::CString Group;             // identity: "{Group} {Name}"
    tovwin::CString Name;
    tovwin::CString ProfileDirectory;  // where Remove looks for copies
    tovwin::CString Extension;         // with its dot; ".pem" (any case) means PEM
    tovwin::CString CertificateFileSpec;
    tovwin::CString CrlFileSpec;
    tovwin::CString StorageDirectory;
    tovwin::CString KeyName;           // the key's name in the key provider; may be empty
    // Stores the private key; null means no key is installed, tested or
    // removed.
    std::unique_ptr<store::IPrivateKeyInstaller> KeyInstaller;
  };

  // Builds the instance from `info` (which must not be null): its texts are
  // copied and its key installer taken over. The certificate file is
  // written without the key.
  explicit CCertInstance(std::unique_ptr<cert_instance_info_t> info);
  // Builds the server's generic instance for group G, name N, profile
  // directory P (ending with '/'), extension E and storage directory name
  // S. With B = "{product}_{G}_{N}", blanks made '_' and lower-cased:
  //   certificate  {P}{N}/cert/{B}{E}    CRL  {P}{N}/cert/{B}.crl
  //   storage      {P}{N}/{S}/
  //   private key  the key provider's storage, key name "{G} {N}", below
  //                Software\{company}\{product}\{version}
  // A PEM certificate file is written together with its key (mode 0600).
  CCertInstance(const char* group, const char* name, const char* profileDirectory,
                const char* extension, const char* storageDirectoryName);
  CCertInstance(const CCertInstance&) = delete;
  CCertInstance& operator=(const CCertInstance&) = delete;
  ~CCertInstance();

  // Remove deletes the certificate file, every copy of it named by its
  // thumbprint and the extension anywhere below the profile directory, at
  // any depth (symbolic links are not followed, and a file swapped for a
  // link meanwhile is never followed either), the CRL file and the private
  // key, and the temporary files that killed writers of those files left
  // behind. Copies are found only while the certificate file can be read.
  // Files that cannot be deleted stay. Always true.
  bool Remove();

  // Install installs `certificate` with `keyPair` unless a complete
  // installation (key installed, certificate file present) is in place,
  // which is then left unchanged. An installed key without a certificate
  // file is never written over (it may be the only copy of an identity):
  // when `certificate` is for that key, the certificate file is written
  // beside it; otherwise the install fails, writing nothing (Remove
  // first to discard the key). An installation whose key is not
  // installed (absent, or not opening with the current password) is
  // removed first. A directory or anything but a regular file at the
  // certificate file's path is no certificate file: the install then
  // fails, writing nothing. True when the certificate file exists at the
  // end. False when the directory, the key or the certificate could not be
  // written (the certificate file is then not written); false, with
  // nothing written, when the certificate file of an installation without
  // its key could not be deleted; and false, with nothing removed and
  // nothing written, when the key installer could not find out whether the
  // key is installed (an I/O error, a key store that cannot be read).
  bool Install(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair);

  // Install creates a new key pair of strength `seedSecurity` and a
  // self-signed certificate valid for `lifespanSeconds` into `*certificate`
  // (the caller's object), then installs both as above. False, with disk
  // and key store untouched, when `certificate` holds no object, the
  // lifespan exceeds the largest signed 32-bit value or creation fails.
  // The installation is looked at before anything is created, with one key
  // check (one password request for a readable encrypted key file). When
  // it is complete, nothing is written and no key is generated:
  // `*certificate` receives a new self-signed certificate with the same
  // contents, made for the installed key, which stays where it is (so never
  // the certificate on disk). Only where no installed key can make it (no
  // key installer, a key the toolkit cannot sign with) is a key generated
  // for it. False, with nothing created, removed or written and
  // `*certificate` as it was, when the key check could not be made.
  // An installed key without a certificate file is kept likewise: the new
  // certificate is made for it and written, and no key is generated
  // (false, nothing written, when the toolkit cannot sign with that key).
  bool Install(std::uint32_t lifespanSeconds, const std::unique_ptr<tovssl::CCertificate>& certificate,
               tovssl::CKeyPair::seed_security_t seedSecurity);

  // _CreateSelfSigned makes a new key pair of strength `seedSecurity` and
  // a self-signed certificate valid for `lifespanSeconds`, as Install with
  // a lifespan makes them, into `certificate` and `keyPair`, and looks at
  // and writes nothing. False, both left as they were, when the lifespan
  // exceeds the largest signed 32-bit value or creation fails.
  bool _CreateSelfSigned(std::uint32_t lifespanSeconds, tovssl::CCertificate& certificate,
                         tovssl::CKeyPair& keyPair,
                         tovssl::CKeyPair::seed_security_t seedSecurity) const;

  // _Replace writes `keyPair` through the key installer and then
  // `certificate` to the certificate file, followed by the `chain`
  // certificates in list order, each file replacing what is there in one
  // rename of a complete temporary file, whatever is installed: for a
  // replacement that keeps the old files itself (store/
  // replacement_internal.h). The certificate file's directory is created.
  // True when both are written; false at the first step that fails. Only
  // a PEM certificate file without the key (a feature store's) carries a
  // chain: for the other forms a non-empty `chain` is refused, false with
  // nothing written.
  bool _Replace(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair,
                const std::vector<tovssl::CCertificate>& chain = {});

  // _GetCertificateNames fills the names a certificate of this instance
  // carries, as Install with a lifespan puts them into a self-signed one:
  // in `general` the DNS names (the computer name; for a local instance
  // also the loopback names, with the loopback addresses) and nothing else;
  // in `subject` the common name "{product}/{Group} {Name}", the computer
  // name as domain component, GetOrganization() and the country "US". For
  // the library's own operations that describe the instance to others (a
  // certification request); each record is replaced whole.
  void _GetCertificateNames(tovssl::certificateinfo_t& general,
                            tovssl::commoninfo_t& subject) const;

  // Load does nothing and returns false.
  bool Load();

  // GetOrganization is the organisation put into created certificates: the
  // value "RegisteredOrganization" of the registry key
  // "SOFTWARE\Microsoft\Windows NT\CurrentVersion" (up to 64 bytes; a
  // longer value counts as none), else "Unknown". The registry is read
  // once, by the first call (safe also when first calls race); a later
  // change of the value is not seen. The text stays valid while the
  // library is loaded.
  static const char* GetOrganization();

 private:
  bool _Install(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair);
  // _InstallFound is _Install once its key check has answered `presence`
  // (kPresent when there is no key installer).
  // `forInstalledKey` as for ApplyInstallRules.
  bool _InstallFound(libsecure::KeyPresence presence, const tovssl::CCertificate& certificate,
                     const tovssl::CKeyPair& keyPair, const std::function<bool()>& forInstalledKey);
  // Whether `certificate` carries the key the installer holds.
  bool _IsForInstalledKey(const tovssl::CCertificate& certificate);
  bool _WriteCertificate(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair,
                         const std::vector<tovssl::CCertificate>& chain = {});
  // Whether the certificate file is one PEM certificate block after another.
  bool _IsPemCertificateFile() const;
  bool _NamesFor(std::uint32_t lifespanSeconds, tovssl::CKeyPair::seed_security_t seedSecurity,
                 tovssl::certificateinfo_t& general, tovssl::commoninfo_t& subject) const;

  bool IsLocal;
  tovwin::CString Group;
  tovwin::CString Name;
  tovwin::CString ProfileDirectory;
  tovwin::CString Extension;
  tovwin::CString CertificateFileSpec;
  tovwin::CString CrlFileSpec;
  tovwin::CString StorageDirectory;
  tovwin::CString KeyName;
  std::unique_ptr<store::IPrivateKeyInstaller> KeyInstaller;
  bool ExportKeyWithCertificate;
};

}  // namespace tovcert
