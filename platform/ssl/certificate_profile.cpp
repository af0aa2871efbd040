#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string_view>

#include "platform/ssl/certificate_profile_internal.h"

namespace tovssl::internal {

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Ia5 makes an IA5String of ASCII text; null for text outside ASCII.
Asn1Ia5StringOwner Ia5(std::string_view text) {
  if (!IsAscii(text)) return {};
  Asn1Ia5StringOwner string(ASN1_IA5STRING_new());
  if (!string || ASN1_STRING_set(string.get(), text.data(), static_cast<int>(text.size())) != 1) {
    return {};
  }
  return string;
}

// AddName appends one GeneralName of `type` holding `value` (which it
// takes over) to `names`.
template <typename Value, void (*Free)(Value*)>
bool AddName(GENERAL_NAMES* names, int type, Owner<Value, Free> value) {
  if (!value) return false;
  GeneralNameOwner name(GENERAL_NAME_new());
  if (!name) return false;
  GENERAL_NAME_set0_value(name.get(), type, value.release());
  if (sk_GENERAL_NAME_push(names, name.get()) <= 0) return false;
  name.release();
  return true;
}

}  // namespace

X509NameOwner BuildSubjectName(const commoninfo_t& subject) {
  X509NameOwner name(X509_NAME_new());
  if (!name) return {};
  const struct {
    int nid;
    const tovwin::CString& text;
  } attributes[] = {
      {NID_domainComponent, subject.DomainComponent},
      {NID_countryName, subject.Country},
      {NID_stateOrProvinceName, subject.State},
      {NID_localityName, subject.Locality},
      {NID_organizationName, subject.Organization},
      {NID_organizationalUnitName, subject.OrganizationalUnit},
      {NID_commonName, subject.CommonName},
  };
  for (const auto& attribute : attributes) {
    if (attribute.text.IsEmpty()) continue;
    // OpenSSL picks each attribute's string type (PrintableString for C,
    // IA5String for DC, UTF8String otherwise) and refuses text that the
    // type cannot hold, such as a country that is not two letters.
    if (X509_NAME_add_entry_by_NID(name.get(), attribute.nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(attribute.text.c_str()),
                                   attribute.text.GetLength(), -1, 0) != 1) {
      return {};
    }
  }
  return name;
}

bool BuildSubjectAltNames(const certificateinfo_t& general, GeneralNamesOwner& names) {
  names.reset();
  GeneralNamesOwner built(GENERAL_NAMES_new());
  if (!built) return false;
  if (!general.URI.IsEmpty() && !AddName(built.get(), GEN_URI, Ia5(general.URI.view()))) {
    return false;
  }
  if (!general.DNS.IsEmpty() && !AddName(built.get(), GEN_DNS, Ia5(general.DNS.view()))) {
    return false;
  }
  for (const tovwin::CString& dns : general.DNSNames) {
    if (dns.IsEmpty() || dns == general.DNS) continue;
    if (!AddName(built.get(), GEN_DNS, Ia5(dns.view()))) return false;
  }
  for (const tovwin::CString& ip : general.IPAddresses) {
    if (ip.IsEmpty()) continue;
    if (!AddName(built.get(), GEN_IPADD, Asn1OctetStringOwner(a2i_IPADDRESS(ip.c_str())))) {
      return false;
    }
  }
  if (sk_GENERAL_NAME_num(built.get()) > 0) names = std::move(built);
  return true;
}

}  // namespace tovssl::internal
