/*
 * Generates a throwaway P-256 certificate authority and one server certificate signed by it,
 * returning all three as PEM text. OpenSSL objects are held in Owned pointers so every early exit
 * frees them, and any failing step throws through check().
 */
#include "support/test_certificates.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvala::testing {
namespace {

// One deleter with an overload per OpenSSL type, so Owned<T> picks the matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Throws std::runtime_error prefixed with "test certificates: " and naming the step that failed.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Owned<EVP_PKEY> new_key() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Sets issuer and subject in the context so extensions such as the subject key identifier's
  // "hash" can be computed from the certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  // -1 appends the extension after any already present.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

Owned<X509> new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version field 2 is X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before creation until seven days after it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Only the common name is set; length -1 lets OpenSSL take the string's own length, and loc -1
  // appends the entry at the end.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into the string before the BIO is
  // freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates TestCertificates::generate(const std::vector<std::string>& dns_names,
                                            const std::vector<std::string>& ip_addresses) {
  auto ca_key = new_key();
  auto ca = new_certificate(ca_key.get(), "Corvala Test CA", 1);
  // Self-signed: the CA is its own issuer and is signed below with its own key.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  auto server_key = new_key();
  // The common name is the first DNS name, or "localhost" when none are given; serial 2 keeps it
  // apart from the CA's 1.
  auto server = new_certificate(server_key.get(), dns_names.empty() ? "localhost" : dns_names[0].c_str(), 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string san;
  auto add_name = [&san](std::string_view kind, const std::string& value) {
    if (!san.empty()) san += ',';
    san.append(kind).append(value);
  };
  for (const auto& n : dns_names) add_name("DNS:", n);
  for (const auto& ip : ip_addresses) add_name("IP:", ip);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // With no DNS names and no addresses, no subject alternative name is added.
  if (!san.empty()) add_extension(server.get(), ca.get(), NID_subject_alt_name, san);
  // Signed by the CA's key, so a client that trusts ca_pem accepts the server certificate.
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

  return TestCertificates{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

}  // namespace corvala::testing
