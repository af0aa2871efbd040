#include "platform/secure.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64_internal.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/registry_internal.h"
#include "platform/settings_internal.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
#include "platform/trusted_directory_internal.h"
#include "platform/util.h"

namespace libsecure {

CPassword::CPassword() = default;
CPassword::CPassword(const char* text) { text_.Assign(text); }
CPassword::CPassword(const CPassword& other) { text_.Assign(other.text_.c_str()); }

CPassword& CPassword::operator=(const CPassword& other) {
  if (this != &other) SetPlainText(other.text_.c_str());
  return *this;
}

CPassword::~CPassword() = default;

void CPassword::GetPlainText(tovwin::CString& text) const {
  text.Wipe();
  text = text_.c_str();
}

void CPassword::GetPlainText(tovplatform::SecretText& text) const { text.Assign(text_.c_str()); }

void CPassword::SetPlainText(const char* text) {
  if (text != nullptr && text == text_.c_str()) return;
  text_.Assign(text);
}

bool CPassword::IsEmpty() const { return text_.empty(); }

IKeyProvider::~IKeyProvider() = default;

namespace {

constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kFormatVersion = 1;
constexpr const char* kSecretFile = "machine.secret";
constexpr const char* kValueName = "Key";

// A secret of the machine secret's size: the secret itself and the keys
// derived from it.
struct Secret : tovplatform::SecretText {
  Secret() : SecretText(kSecretSize) {}
};

// ReadSecret reads the machine secret of the open registry directory
// `dir`: a regular file of exactly 32 bytes, the effective user's and
// writable by nobody else (a secret that someone else could have planted
// or read is never used). kRegSuccess; kRegFileNotFound when there is no
// secret; kRegUntrusted; kRegCorrupt for a file of another size;
// kRegAccessDenied when it cannot be read (or is much too long).
long ReadSecret(const tovplatform::registry::TrustedDirectory& dir, Secret& secret) {
  tovplatform::SecretText bytes;
  // Read up to one byte over the size, so that a secret with a byte
  // appended reads as damaged; a much longer one is refused unread.
  long rc = tovplatform::registry::ResultOf(dir.Read(kSecretFile, bytes.str(), kSecretSize + 1));
  if (rc == tovwin::kRegSuccess && bytes.size() != kSecretSize) rc = tovwin::kRegCorrupt;
  if (rc == tovwin::kRegSuccess) std::memcpy(secret.bytes(), bytes.bytes(), kSecretSize);
  return rc;
}

// CreateSecret makes a new secret at `path` unless one is there already.
// It is written as a new file that never replaces another: of two
// processes that start together exactly one secret wins, and nobody ever
// sees a part-written one. The loser reads the winner's.
bool CreateSecret(const std::string& path) {
  Secret fresh;
  if (RAND_bytes(fresh.bytes(), static_cast<int>(kSecretSize)) != 1) return false;
  return tovplatform::WriteNewFileAtomic(path.c_str(), fresh.bytes(), kSecretSize, 0600);
}

// GetSecret loads the machine secret, creating it first when `create` is
// true and there is none, in a registry directory that can be trusted (a
// missing one is then created). A secret file that exists but cannot be
// read or is damaged is never replaced: the keys stored under it would be
// lost. Results as ReadSecret.
long GetSecret(bool create, Secret& secret) {
  const std::string dir = tovplatform::settings::RegistryDir();
  tovplatform::registry::TrustedDirectory opened;
  long rc = tovplatform::registry::ResultOf(create ? tovplatform::registry::EnsureDirectory(dir, opened)
                                                    : opened.Open(dir));
  if (rc != tovwin::kRegSuccess) return rc;
  rc = ReadSecret(opened, secret);
  if (rc != tovwin::kRegFileNotFound || !create) return rc;
  CreateSecret(dir + kSecretFile);
  return ReadSecret(opened, secret);
}

// The algorithms every call uses, fetched once from the toolkit's library
// context: OpenSSL 3 would otherwise look each one up again on every
// call, which costs more than the work itself on a small registry. They
// hold no key.
struct Algorithms {
  tovssl::EvpMdOwner sha256;
  tovssl::EvpCipherOwner aes256Gcm;
};

const Algorithms& Fetched() {
  static const Algorithms algorithms = [] {
    Algorithms fetched;
    fetched.sha256.reset(EVP_MD_fetch(tovssl::internal::LibraryContext(), "SHA256", nullptr));
    fetched.aes256Gcm.reset(
        EVP_CIPHER_fetch(tovssl::internal::LibraryContext(), "AES-256-GCM", nullptr));
    return fetched;
  }();
  return algorithms;
}

constexpr std::size_t kSha256Block = 64;
constexpr std::size_t kSha256Size = 32;

// Derive is HMAC-SHA256 (RFC 2104) keyed with the secret over `label` (NUL
// included, so no label is a prefix of another) followed by `data`. It is
// made of the two SHA-256 digests HMAC is defined by, in one digest
// context: setting up, copying and wiping OpenSSL's MAC context costs
// three times the hashing itself, and every read of a stored key derives
// its storage key. The secret is shorter than the hash's block, so it is
// the HMAC key as it is, padded with zeros.
bool Derive(const Secret& secret, const char* label, const unsigned char* data, std::size_t size,
            Secret& out) {
  static_assert(kSecretSize <= kSha256Block && kSecretSize == kSha256Size);
  const EVP_MD* sha256 = Fetched().sha256.get();
  tovssl::EvpMdContextOwner context(EVP_MD_CTX_new());
  if (sha256 == nullptr || context == nullptr) return false;
  tovplatform::SecretText pad(kSha256Block);
  tovplatform::SecretText inner(kSha256Size);
  const auto keyed = [&](unsigned char mask) {
    for (std::size_t i = 0; i < kSha256Block; ++i) {
      pad.bytes()[i] = static_cast<unsigned char>((i < kSecretSize ? secret.bytes()[i] : 0) ^ mask);
    }
    return EVP_DigestInit_ex(context.get(), sha256, nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), pad.bytes(), kSha256Block) == 1;
  };
  unsigned int inner_length = 0;
  unsigned int outer_length = 0;
  return keyed(0x36) && EVP_DigestUpdate(context.get(), label, std::strlen(label) + 1) == 1 &&
         (size == 0 || EVP_DigestUpdate(context.get(), data, size) == 1) &&
         EVP_DigestFinal_ex(context.get(), inner.bytes(), &inner_length) == 1 &&
         inner_length == kSha256Size && keyed(0x5c) &&
         EVP_DigestUpdate(context.get(), inner.bytes(), kSha256Size) == 1 &&
         EVP_DigestFinal_ex(context.get(), out.bytes(), &outer_length) == 1 &&
         outer_length == kSha256Size;
}

// The registry key of a stored key, and the associated data that binds
// the stored bytes to it. Key names compare ignoring case in the registry,
// so the associated data uses the lower-case name.
std::string KeyPath(const char* name) {
  return tovutil::GetProductRegistryKey().str() + "\\" + name;
}

std::vector<unsigned char> AssociatedData(const char* name) {
  std::vector<unsigned char> aad;
  aad.reserve(1 + std::strlen(name));
  aad.push_back(kFormatVersion);
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    aad.push_back(static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  }
  return aad;
}

bool StorageKey(const Secret& secret, Secret& key) {
  return Derive(secret, "libsecure key storage", nullptr, 0, key);
}

bool UsableName(const char* name) { return name != nullptr && *name != '\0'; }

// Seal encrypts `plain` for `name`: version byte, nonce, ciphertext, tag.
bool Seal(const Secret& key, const char* name, const CGrowableBuffer& plain,
          std::vector<unsigned char>& sealed) {
  if (plain.GetSize() > INT_MAX / 2) return false;
  const std::vector<unsigned char> aad = AssociatedData(name);
  sealed.assign(1 + kNonceSize + plain.GetSize() + kTagSize, 0);
  sealed[0] = kFormatVersion;
  unsigned char* nonce = sealed.data() + 1;
  unsigned char* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return false;
  tovssl::EvpCipherContextOwner ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  return ctx != nullptr &&
         Fetched().aes256Gcm != nullptr &&
         EVP_EncryptInit_ex(ctx.get(), Fetched().aes256Gcm.get(), nullptr, key.bytes(), nonce) ==
             1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
             1 &&
         EVP_EncryptUpdate(ctx.get(), body, &length, plain.GetData(),
                           static_cast<int>(plain.GetSize())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), body + length, &final_length) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             body + plain.GetSize()) == 1;
}

// Unsealed tells a stored key that opened from one that does not (it was
// changed, cut, moved to another name or sealed under another secret) and
// from a decryption that could not be run at all.
enum class Unsealed { kOpened, kRefused, kFailed };

// Unseal decrypts and authenticates what Seal made for `name`, in place:
// `sealed` then holds the key's bytes, and it is wiped when it goes. Only
// bytes that the tag vouches for are appended to `plain`.
Unsealed Unseal(const Secret& key, const char* name, tovplatform::SecretText& sealed,
                CGrowableBuffer& plain) {
  if (sealed.size() < 1 + kNonceSize + kTagSize || sealed.bytes()[0] != kFormatVersion ||
      sealed.size() > INT_MAX / 2) {
    return Unsealed::kRefused;
  }
  const std::vector<unsigned char> aad = AssociatedData(name);
  const unsigned char* nonce = sealed.bytes() + 1;
  unsigned char* body = sealed.bytes() + 1 + kNonceSize;
  const std::size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
  unsigned char* tag = body + body_size;
  tovssl::EvpCipherContextOwner ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  const bool ready =
      ctx != nullptr &&
      Fetched().aes256Gcm != nullptr &&
      EVP_DecryptInit_ex(ctx.get(), Fetched().aes256Gcm.get(), nullptr, key.bytes(), nonce) ==
          1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
          1 &&
      EVP_DecryptUpdate(ctx.get(), body, &length, body, static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ready) return Unsealed::kFailed;
  // Only the tag's verdict says that the bytes are not the stored key.
  if (EVP_DecryptFinal_ex(ctx.get(), body + length, &final_length) != 1) {
    return Unsealed::kRefused;
  }
  plain.Append(body, body_size);
  return Unsealed::kOpened;
}

// CKeyProvider is the key provider of this machine. It keeps no state: the
// secret is read at each call, so every process and every setting change
// sees the same files.
class CKeyProvider final : public IKeyProvider {
 public:
  bool SaveKey(const CGrowableBuffer& bytes, const char* name) override {
    // An empty buffer is no key; storing it would make the name read as
    // installed.
    if (!UsableName(name) || bytes.IsEmpty()) return false;
    Secret secret;
    Secret key;
    std::vector<unsigned char> sealed;
    if (GetSecret(true, secret) != tovwin::kRegSuccess || !StorageKey(secret, key) ||
        !Seal(key, name, bytes, sealed)) {
      return false;
    }
    const std::string text = tovplatform::base64::Encode(sealed.data(), sealed.size(), false);
    return tovplatform::registry::WriteValue(tovwin::kRegistryRootFile, KeyPath(name).c_str(),
                                             kValueName, text.c_str()) == tovwin::kRegSuccess;
  }

  bool LoadKey(const char* name, CGrowableBuffer& bytes) override {
    return Find(name, bytes) == KeyPresence::kPresent;
  }

  void RetrieveInstancePassword(std::uint32_t featureId, CPassword& password) override {
    InstancePassword(true, featureId, password);
  }

  // InstancePassword derives the password of `featureId` from the machine
  // secret, which it creates first when `create` is true; empty when there
  // is no secret to derive it from.
  static void InstancePassword(bool create, std::uint32_t featureId, CPassword& password) {
    password.SetPlainText(nullptr);
    Secret secret;
    Secret derived;
    const unsigned char id[4] = {
        static_cast<unsigned char>(featureId >> 24), static_cast<unsigned char>(featureId >> 16),
        static_cast<unsigned char>(featureId >> 8), static_cast<unsigned char>(featureId)};
    if (GetSecret(create, secret) != tovwin::kRegSuccess ||
        !Derive(secret, "libsecure instance password", id, sizeof id, derived)) {
      return;
    }
    tovplatform::SecretText text;
    text.str() = tovplatform::base64::Encode(derived.bytes(), kSecretSize, true);
    password.SetPlainText(text.c_str());
  }

  bool HasKey(const char* name) override { return FindKey(name) == KeyPresence::kPresent; }

  KeyPresence FindKey(const char* name) override {
    CGrowableBuffer bytes;  // wiped when it goes
    return Find(name, bytes);
  }

  // Find reads and opens the key stored under `name` into `bytes` (empty
  // unless kPresent). It only reads: a missing secret is never created
  // here. kAbsent only when the key is truly not there (no file, no key,
  // no value) or does not open; kCheckFailed when the registry or the
  // secret cannot be read or trusted, the secret is damaged, or the
  // registry file is damaged and the key does not open from what could be
  // read of it.
  static KeyPresence Find(const char* name, CGrowableBuffer& bytes) {
    bytes.Clear();
    if (!UsableName(name)) return KeyPresence::kAbsent;
    tovplatform::registry::TrustedDirectory dir;
    long rc = tovplatform::registry::ResultOf(dir.Open(tovplatform::settings::RegistryDir()));
    if (rc == tovwin::kRegFileNotFound) return KeyPresence::kAbsent;
    if (rc != tovwin::kRegSuccess) return KeyPresence::kCheckFailed;
    std::string text;
    bool damaged = false;
    rc = tovplatform::registry::ReadValue(dir, tovwin::kRegistryRootFile, KeyPath(name).c_str(), kValueName,
                                          text, &damaged);
    if (rc == tovwin::kRegFileNotFound) return KeyPresence::kAbsent;
    if (rc != tovwin::kRegSuccess) return KeyPresence::kCheckFailed;
    // In a damaged file the value read may not be the key's own.
    const KeyPresence refused = damaged ? KeyPresence::kCheckFailed : KeyPresence::kAbsent;
    tovplatform::SecretText sealed;  // the key's bytes once opened
    if (!tovplatform::base64::Decode(text, sealed.str())) return refused;
    Secret secret;
    Secret key;
    // From the directory that the registry was just read from.
    const long got = ReadSecret(dir, secret);
    // Without a secret no stored key can ever open again.
    if (got == tovwin::kRegFileNotFound) return refused;
    if (got != tovwin::kRegSuccess || !StorageKey(secret, key)) return KeyPresence::kCheckFailed;
    switch (Unseal(key, name, sealed, bytes)) {
      case Unsealed::kOpened: return KeyPresence::kPresent;
      case Unsealed::kRefused: return refused;
      case Unsealed::kFailed: break;
    }
    return KeyPresence::kCheckFailed;
  }
};

}  // namespace

IKeyProvider* GetKeyProvider() {
  static CKeyProvider provider;
  return &provider;
}

namespace keyutils {

void SaveKeyToRegistry(CGrowableBuffer bytes, const char* name) {
  // It reports nothing, as it always has: a caller that must know reads
  // the key back (LoadKeyFromRegistry).
  (void)GetKeyProvider()->SaveKey(bytes, name);
}

bool IsPrivateKeyInstalled(const char* name) { return GetKeyProvider()->HasKey(name); }

KeyPresence FindPrivateKey(const char* name) { return GetKeyProvider()->FindKey(name); }

bool LoadKeyFromRegistry(const char* name, CGrowableBuffer& bytes) {
  return GetKeyProvider()->LoadKey(name, bytes);
}

KeyPresence LoadPrivateKey(const char* name, CGrowableBuffer& bytes) {
  return CKeyProvider::Find(name, bytes);
}

void RetrieveExistingInstancePassword(std::uint32_t featureId, CPassword& password) {
  CKeyProvider::InstancePassword(false, featureId, password);
}

}  // namespace keyutils
}  // namespace libsecure
