#include "platform/secure.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/registry_internal.h"
#include "platform/settings_internal.h"

namespace libsecure {

CPassword::CPassword() = default;
CPassword::CPassword(const char* text) : text_(text) {}
CPassword::CPassword(const CPassword& other) : text_(other.text_) {}

CPassword& CPassword::operator=(const CPassword& other) {
  if (this != &other) SetPlainText(other.text_.c_str());
  return *this;
}

CPassword::~CPassword() { text_.Wipe(); }

void CPassword::GetPlainText(tovwin::CString& text) const {
  text.Wipe();
  text = text_.c_str();
}

void CPassword::SetPlainText(const char* text) {
  if (text != nullptr && text == text_.c_str()) return;
  text_.Wipe();
  text_ = text;
}

bool CPassword::IsEmpty() const { return text_.IsEmpty(); }

IKeyProvider::~IKeyProvider() = default;

namespace {

constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kFormatVersion = 1;
constexpr const char* kSecretFile = "machine.secret";
constexpr const char* kValueName = "Key";

// Bytes that are wiped when they go out of scope: the machine secret, keys
// derived from it and decrypted key bytes.
template <std::size_t N>
struct SecretArray {
  std::array<unsigned char, N> bytes{};
  SecretArray() = default;
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  ~SecretArray() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
};
using Secret = SecretArray<kSecretSize>;

struct SecretVector {
  std::vector<unsigned char> bytes;
  explicit SecretVector(std::size_t size) : bytes(size) {}
  SecretVector(const SecretVector&) = delete;
  SecretVector& operator=(const SecretVector&) = delete;
  ~SecretVector() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// ReadSecret reads the machine secret: a regular file of exactly 32 bytes.
bool ReadSecret(const std::string& path, Secret& secret) {
  std::string bytes;
  bool ok = tovplatform::ReadFile(path.c_str(), bytes, kSecretSize) && bytes.size() == kSecretSize;
  if (ok) std::memcpy(secret.data(), bytes.data(), kSecretSize);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return ok;
}

// CreateSecret makes a new secret at `path` unless one is there already.
// It is written as a new file that never replaces another: of two
// processes that start together exactly one secret wins, and nobody ever
// sees a part-written one. The loser reads the winner's.
bool CreateSecret(const std::string& path) {
  Secret fresh;
  if (RAND_bytes(fresh.data(), static_cast<int>(kSecretSize)) != 1) return false;
  return tovplatform::WriteNewFileAtomic(path.c_str(), fresh.data(), kSecretSize, 0600);
}

// GetSecret loads the machine secret, creating it first when `create` is
// true and there is none. A secret file that exists but cannot be read is
// never replaced: the keys stored under it would be lost.
bool GetSecret(bool create, Secret& secret) {
  const std::string dir = tovplatform::settings::RegistryDir();
  const std::string path = dir + kSecretFile;
  if (ReadSecret(path, secret)) return true;
  struct stat st {};
  if (!create || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  if (!tovplatform::registry::EnsureDirectory(dir)) return false;
  CreateSecret(path);
  return ReadSecret(path, secret);
}

// Derive is HMAC-SHA256 keyed with the secret over `label` (NUL included,
// so no label is a prefix of another) followed by `data`.
bool Derive(const Secret& secret, const char* label, const unsigned char* data, std::size_t size,
            Secret& out) {
  std::vector<unsigned char> message(label, label + std::strlen(label) + 1);
  message.insert(message.end(), data, data + size);
  unsigned int length = 0;
  return HMAC(EVP_sha256(), secret.data(), static_cast<int>(kSecretSize), message.data(),
              message.size(), out.data(), &length) != nullptr &&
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

// DecodeBase64 reads standard base64 with padding, strictly.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k < 4 - pad ? value(text[i + k]) : 0;
      if (v < 0) return false;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<unsigned char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(group >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(group));
  }
  return true;
}

// The registry key of a stored key, and the associated data that binds
// the stored bytes to it. Key names compare ignoring case in the registry,
// so the associated data uses the lower-case name.
std::string KeyPath(const char* name) {
  using namespace tovplatform::settings;
  return "Software\\" + CompanyName() + "\\" + ProductName() + "\\" + AppVersion() + "\\" + name;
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
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  return ctx != nullptr &&
         EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
             1 &&
         EVP_EncryptUpdate(ctx.get(), body, &length, plain.GetData(),
                           static_cast<int>(plain.GetSize())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), body + length, &final_length) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             body + plain.GetSize()) == 1;
}

// Unseal decrypts and authenticates what Seal made for `name`.
bool Unseal(const Secret& key, const char* name, const std::vector<unsigned char>& sealed,
            CGrowableBuffer& plain) {
  if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kFormatVersion ||
      sealed.size() > INT_MAX / 2) {
    return false;
  }
  const std::vector<unsigned char> aad = AssociatedData(name);
  const unsigned char* nonce = sealed.data() + 1;
  const unsigned char* body = nonce + kNonceSize;
  const std::size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), body + body_size, kTagSize);
  SecretVector out(body_size + 1);  // never empty, so data() is usable
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
          1 &&
      EVP_DecryptUpdate(ctx.get(), out.bytes.data(), &length, body, static_cast<int>(body_size)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.bytes.data() + length, &final_length) == 1;
  if (!ok) return false;
  plain.Append(out.bytes.data(), body_size);
  return true;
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
    if (!GetSecret(true, secret) || !StorageKey(secret, key) || !Seal(key, name, bytes, sealed)) {
      return false;
    }
    const std::string text = Base64(sealed.data(), sealed.size(), false);
    tovwin::CRegKey reg;
    return reg.Create(tovwin::kRegistryRootFile, KeyPath(name).c_str()) == tovwin::kRegSuccess &&
           reg.SetStringValue(kValueName, text.c_str()) == tovwin::kRegSuccess;
  }

  bool LoadKey(const char* name, CGrowableBuffer& bytes) override {
    bytes.Clear();
    if (!UsableName(name)) return false;
    tovwin::CRegKey reg;
    tovwin::CString text;
    if (reg.Open(tovwin::kRegistryRootFile, KeyPath(name).c_str(), 1) != tovwin::kRegSuccess ||
        reg.QueryStringValue(kValueName, text) != tovwin::kRegSuccess) {
      return false;
    }
    std::vector<unsigned char> sealed;
    Secret secret;
    Secret key;
    return DecodeBase64(text.view(), sealed) && GetSecret(false, secret) &&
           StorageKey(secret, key) && Unseal(key, name, sealed, bytes);
  }

  void RetrieveInstancePassword(std::uint32_t featureId, CPassword& password) override {
    password.SetPlainText(nullptr);
    Secret secret;
    Secret derived;
    const unsigned char id[4] = {
        static_cast<unsigned char>(featureId >> 24), static_cast<unsigned char>(featureId >> 16),
        static_cast<unsigned char>(featureId >> 8), static_cast<unsigned char>(featureId)};
    if (!GetSecret(true, secret) ||
        !Derive(secret, "libsecure instance password", id, sizeof id, derived)) {
      return;
    }
    std::string text = Base64(derived.data(), kSecretSize, true);
    password.SetPlainText(text.c_str());
    OPENSSL_cleanse(text.data(), text.size());
  }

  bool HasKey(const char* name) override { return FindKey(name) == KeyPresence::kPresent; }

  KeyPresence FindKey(const char* name) override {
    CGrowableBuffer bytes;
    return LoadKey(name, bytes) ? KeyPresence::kPresent : KeyPresence::kAbsent;
  }
};

}  // namespace

IKeyProvider* GetKeyProvider() {
  static CKeyProvider provider;
  return &provider;
}

namespace keyutils {

void SaveKeyToRegistry(CGrowableBuffer bytes, const char* name) {
  GetKeyProvider()->SaveKey(bytes, name);
}

bool IsPrivateKeyInstalled(const char* name) { return GetKeyProvider()->HasKey(name); }

KeyPresence FindPrivateKey(const char* name) { return GetKeyProvider()->FindKey(name); }

bool LoadKeyFromRegistry(const char* name, CGrowableBuffer& bytes) {
  return GetKeyProvider()->LoadKey(name, bytes);
}

}  // namespace keyutils
}  // namespace libsecure
