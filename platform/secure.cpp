#include "platform/secure.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/registry_internal.h"
#include "platform/settings_internal.h"
#include "platform/ssl/openssl_internal.h"
#include "platform/ssl/owners_internal.h"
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
  long rc = dir.Read(kSecretFile, bytes.str(), kSecretSize + 1);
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
  long rc = create ? tovplatform::registry::EnsureDirectory(dir, opened) : opened.Open(dir);
  if (rc != tovwin::kRegSuccess) return rc;
  rc = ReadSecret(opened, secret);
  if (rc != tovwin::kRegFileNotFound || !create) return rc;
  CreateSecret(dir + kSecretFile);
  return ReadSecret(opened, secret);
}

// The algorithms every call uses, fetched once from the toolkit's library
// context: OpenSSL 3 would otherwise look each one up again on every
// call, which costs more than the work itself on a small registry. They
// hold no key: the HMAC template has only its digest set, and each call
// keys its own copy.
struct Algorithms {
  tovssl::EvpMacContextOwner hmacSha256;
  tovssl::EvpCipherOwner aes256Gcm;
};

const Algorithms& Fetched() {
  static const Algorithms algorithms = [] {
    Algorithms fetched;
    tovssl::EvpMacOwner hmac(EVP_MAC_fetch(tovssl::internal::LibraryContext(), "HMAC", nullptr));
    if (hmac) {
      tovssl::EvpMacContextOwner context(EVP_MAC_CTX_new(hmac.get()));
      char digest[] = "SHA256";
      const OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
      if (context && EVP_MAC_CTX_set_params(context.get(), params) == 1) {
        fetched.hmacSha256 = std::move(context);
      }
    }
    fetched.aes256Gcm.reset(
        EVP_CIPHER_fetch(tovssl::internal::LibraryContext(), "AES-256-GCM", nullptr));
    return fetched;
  }();
  return algorithms;
}

// Derive is HMAC-SHA256 keyed with the secret over `label` (NUL included,
// so no label is a prefix of another) followed by `data`.
bool Derive(const Secret& secret, const char* label, const unsigned char* data, std::size_t size,
            Secret& out) {
  const EVP_MAC_CTX* hmac = Fetched().hmacSha256.get();
  if (hmac == nullptr) return false;
  tovssl::EvpMacContextOwner context(EVP_MAC_CTX_dup(hmac));
  std::size_t length = 0;
  return context != nullptr &&
         EVP_MAC_init(context.get(), secret.bytes(), kSecretSize, nullptr) == 1 &&
         EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(label),
                        std::strlen(label) + 1) == 1 &&
         EVP_MAC_update(context.get(), data, size) == 1 &&
         EVP_MAC_final(context.get(), out.bytes(), &length, kSecretSize) == 1 &&
         length == kSecretSize;
}

std::string Base64(const unsigned char* data, std::size_t size, bool url) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = size - i < 3 ? size - i : 3;
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (n > 1) group |= std::uint32_t{data[i + 1]} << 8;
    if (n > 2) group |= data[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out.push_back(alphabet[(group >> (18 - 6 * k)) & 0x3F]);
      } else if (!url) {
        out.push_back('=');  // base64url is written without padding
      }
    }
  }
  return out;
}

// kBase64Values maps each byte to its value in standard base64, -1 for a
// byte that is not in its alphabet.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return values;
}();

// DecodeBase64 reads standard base64 with padding, strictly.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.resize(text.size() / 4 * 3);
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k < 4 - pad ? kBase64Values[static_cast<unsigned char>(text[i + k])] : 0;
      if (v < 0) return false;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out[used++] = static_cast<unsigned char>(group >> 16);
    if (pad < 2) out[used++] = static_cast<unsigned char>(group >> 8);
    if (pad < 1) out[used++] = static_cast<unsigned char>(group);
  }
  out.resize(used);
  return true;
}

// The registry key of a stored key, and the associated data that binds
// the stored bytes to it. Key names compare ignoring case in the registry,
// so the associated data uses the lower-case name.
std::string KeyPath(const char* name) {
  return tovutil::GetProductRegistryKey().str() + "\\" + name;
}

std::vector<unsigned char> AssociatedData(const char* name) {
  std::vector<unsigned char> aad{kFormatVersion};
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

// Unseal decrypts and authenticates what Seal made for `name`.
Unsealed Unseal(const Secret& key, const char* name, const std::vector<unsigned char>& sealed,
                CGrowableBuffer& plain) {
  if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kFormatVersion ||
      sealed.size() > INT_MAX / 2) {
    return Unsealed::kRefused;
  }
  const std::vector<unsigned char> aad = AssociatedData(name);
  const unsigned char* nonce = sealed.data() + 1;
  const unsigned char* body = nonce + kNonceSize;
  const std::size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), body + body_size, kTagSize);
  tovplatform::SecretText out(body_size + 1);  // never empty, so bytes() is usable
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
      EVP_DecryptUpdate(ctx.get(), out.bytes(), &length, body, static_cast<int>(body_size)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1;
  if (!ready) return Unsealed::kFailed;
  // Only the tag's verdict says that the bytes are not the stored key.
  if (EVP_DecryptFinal_ex(ctx.get(), out.bytes() + length, &final_length) != 1) {
    return Unsealed::kRefused;
  }
  plain.Append(out.bytes(), body_size);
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
    const std::string text = Base64(sealed.data(), sealed.size(), false);
    return tovplatform::registry::WriteValue(tovwin::kRegistryRootFile, KeyPath(name).c_str(),
                                             kValueName, text.c_str()) == tovwin::kRegSuccess;
  }

  bool LoadKey(const char* name, CGrowableBuffer& bytes) override {
    return Find(name, bytes) == KeyPresence::kPresent;
  }

  void RetrieveInstancePassword(std::uint32_t featureId, CPassword& password) override {
    password.SetPlainText(nullptr);
    Secret secret;
    Secret derived;
    const unsigned char id[4] = {
        static_cast<unsigned char>(featureId >> 24), static_cast<unsigned char>(featureId >> 16),
        static_cast<unsigned char>(featureId >> 8), static_cast<unsigned char>(featureId)};
    if (GetSecret(true, secret) != tovwin::kRegSuccess ||
        !Derive(secret, "libsecure instance password", id, sizeof id, derived)) {
      return;
    }
    tovplatform::SecretText text;
    text.str() = Base64(derived.bytes(), kSecretSize, true);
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
    long rc = dir.Open(tovplatform::settings::RegistryDir());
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
    std::vector<unsigned char> sealed;
    if (!DecodeBase64(text, sealed)) return refused;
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

}  // namespace keyutils
}  // namespace libsecure
