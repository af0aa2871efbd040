// tovcert::ua::CUACertInstance is the OPC UA server's application instance
// certificate as it lives on disk and in the key provider's storage: a DER
// certificate file and a CRL file in the instance's "cert" folder below the
// OPC UA root, and the private key in the key provider's protected storage
// (never in a file). It knows the OPC UA directory layout, the application
// URI and the certificate's common name, installs a certificate with its
// key, creates a fresh self-signed one, and removes all of it again.
//
// An instance holds no open resource: every call works on the files and the
// key storage as they are at that moment. Two instances with the same name
// must not be installed or removed at the same time.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"
#include "store/store_directory.h"

namespace tovcert::ua {

// UACertConfig holds the settings of an OPC UA certificate to create.
struct TOV_EXPORT UACertConfig {
  // LifespanSeconds is the validity period in seconds. It reaches the
  // toolkit unchanged: no default or bound is applied, and a value of 0 or
  // below makes the creation fail.
  std::int32_t LifespanSeconds = 0;
};

class TOV_EXPORT CUACertInstance {
 public:
  // Builds the instance named `name` (the UA instance name). With R the
  // OPC UA root (GetProfileDir) and B = "{product}_ua_{name}" with every
  // blank made '_' and lower-cased:
  //   CertificateFileSpec   {R}{name}/cert/{B}.der
  //   CrlFileSpec           {R}{name}/cert/{B}.crl
  //   CertificateDirectory  {R}{name}/cert/
  //   RejectedDirectory     {R}{name}/RejectedCertificates/
  //   KeyName               "UA {name}"
  // The directory parts keep the name's blanks and capitals. Nothing is
  // checked or created on disk.
  explicit CUACertInstance(const char* name);
  CUACertInstance(const CUACertInstance&) = delete;
  CUACertInstance& operator=(const CUACertInstance&) = delete;
  ~CUACertInstance();

  // GetProfileDir is the OPC UA root, "{shared application profile
  // directory}UA/". It is fixed by the first call of the process (also when
  // first calls race); a later change of the shared profile directory is
  // not seen. The text stays valid while the library is loaded.
  static const char* GetProfileDir();

  // _BuildUri is the application URI, "urn:{computer}:{PROGID}:UA {Name}"
  // with every blank of the whole text written as "%20". It is the URI
  // that created certificates carry and that an OPC UA application using
  // the certificate must announce.
  tovwin::CString _BuildUri() const;
  // _BuildCommonName is the common name of created certificates,
  // "{product}/UA {Name}"; blanks stay.
  tovwin::CString _BuildCommonName() const;

  // CheckDirectories checks the OPC UA root, the instance's folder
  // ({R}{name}/) and CertificateDirectory, top down, with
  // store::CheckDirectories: with `create`, missing ones are made. Install,
  // Remove and ReissueUACertificate make this check first and, when it
  // refuses (DirectoryCheck::Refused: someone else's, or writable by
  // others), read, write and delete nothing, key storage included.
  store::DirectoryCheck CheckDirectories(bool create) const;

  // Remove deletes the certificate file, every copy of it named
  // "{thumbprint}.der" anywhere below the OPC UA root (any instance's
  // folder; symbolic links are neither followed nor their targets changed),
  // the CRL file and the private key. Copies are looked for only while the
  // certificate file can be read. The directories, and whatever lies in
  // the rejected-certificates directory, stay. Files that cannot be
  // deleted stay.
  // It works under the lock of CertificateDirectory, which a reissue or an
  // accept of the instance holds while it replaces the files, waiting for
  // it a bounded time (TOV_LOCK_WAIT_SECONDS, 60 seconds by default): a
  // replacement that is running ends first, and what an interrupted one
  // kept aside (its record, the old files' second names, the old key's
  // side copy) goes too. When another process holds the lock for the
  // whole wait, nothing is removed. The caller must not hold that lock
  // itself.
  // Always true, also when CheckDirectories refuses the instance's
  // directories or the lock cannot be had, and nothing is removed: what is
  // still there afterwards says what could not be removed.
  bool Remove();

  // Install installs `certificate` with the private key of `keyPair`:
  //   key stored, certificate file present: nothing changes; true, whatever
  //     the arguments are;
  //   key stored, no certificate file: the key is stored again and the
  //     certificate written;
  //   no key stored: Remove first (an old certificate, its copies and CRL
  //     go), then the key is stored and the certificate written.
  // The key is stored under KeyName in the toolkit's PkToBin encoding
  // (PKCS#1 for RSA); libsecure::keyutils::LoadKeyFromRegistry(KeyName, ...)
  // gives it back. The certificate is written (DER, 0644) only once its key
  // is stored, so that a certificate never stands without its key.
  // A directory or anything but a regular file at the certificate file's
  // path is no certificate file: the install then fails, writing nothing.
  // True when the certificate file exists at the end. False when
  // CheckDirectories refuses the directories (nothing is then looked at or
  // written), when the directory, the key or the certificate cannot be
  // written (no certificate
  // is then written), when no key is stored and the old certificate file
  // cannot be deleted (no key is then stored), and when the key storage
  // cannot tell whether a key is stored (then nothing is removed or
  // written).
  bool Install(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair);

  // Install creates a new RSA-2048 key pair and a self-signed certificate
  // valid for `config.LifespanSeconds`, and installs both as above. The
  // certificate names the application URI (_BuildUri) and the computer name
  // in its subjectAltName, its subject is CN _BuildCommonName, DC the
  // computer name and O CCertInstance::GetOrganization (no country), and its
  // comment says who made it, where, when and with which library. Its key
  // usages suit an OPC UA application instance certificate (signing and
  // encryption, client and server authentication). False, with disk and key
  // storage untouched, when the creation fails (a lifespan of 0 or below
  // included); otherwise the result of the install. An existing complete
  // installation is kept. The installation is looked at before anything is
  // created: when it is complete, no key is generated and no certificate
  // made (it would be discarded), and the answer is whether one could be
  // made from `config` and the instance's names.
  // An installed key without a certificate file is kept, never written
  // over: the new certificate is made for that key (false, nothing
  // written, when it cannot sign). Install with a certificate and key
  // pair likewise writes the certificate beside such a key only when it
  // is for that key, and otherwise fails, writing nothing.
  // False, with nothing looked at, when CheckDirectories refuses the
  // directories.
  bool Install(const UACertConfig& config);

  // _CreateSelfSigned makes the key pair and certificate Install(config)
  // would make, into `certificate` and `keyPair`, looking at and writing
  // nothing. False, both as they were, when creation fails.
  bool _CreateSelfSigned(const UACertConfig& config, tovssl::CCertificate& certificate,
                         tovssl::CKeyPair& keyPair) const;

  // _GetCertificateNames fills the names a certificate of this instance
  // carries, as Install(config) puts them into a self-signed one: in
  // `general` the application URI (_BuildUri) and the computer name as DNS
  // name, and nothing else; in `subject` CN _BuildCommonName(), DC the
  // computer name and O CCertInstance::GetOrganization() (no country).
  // For the library's own operations that describe the instance to others
  // (a certification request); each record is replaced whole.
  void _GetCertificateNames(tovssl::certificateinfo_t& general, tovssl::commoninfo_t& subject) const;

  // The instance's layout (see the constructor); set once, read freely.
  tovwin::CString Name;
  tovwin::CString CertificateFileSpec;
  tovwin::CString CrlFileSpec;
  tovwin::CString CertificateDirectory;
  tovwin::CString RejectedDirectory;
  tovwin::CString KeyName;

 private:
  bool _Install(const tovssl::CCertificate& certificate, const tovssl::CKeyPair& keyPair);
  // _InstallFound is _Install once the key storage has answered `presence`
  // for KeyName.
  bool _InstallFound(libsecure::KeyPresence presence, const tovssl::CCertificate& certificate,
                     const tovssl::CKeyPair& keyPair, const std::function<bool()>& forInstalledKey);
  // _Names fills what a created certificate says; false when creation
  // would refuse it.
  bool _Names(const UACertConfig& config, tovssl::certificateinfo_t& general,
              tovssl::commoninfo_t& subject) const;
};

}  // namespace tovcert::ua
