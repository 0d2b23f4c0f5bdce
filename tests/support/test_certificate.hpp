// Self-signed test certificates (each is its own CA) written as PEM files, for
// loopback TLS servers. A test trusts one by pointing SSL_CERT_FILE at it
// before the client builds its TLS context.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zuli::test {

struct TestCertificate {
  std::filesystem::path cert_pem;
  std::filesystem::path key_pem;
};

namespace detail {
inline void add_certificate_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}
}  // namespace detail

// A fresh P-256 certificate valid for two days, named `name` (its common name
// and file stem), for the subjectAltName entries given ("IP:127.0.0.1,DNS:localhost").
inline TestCertificate make_test_certificate(const std::filesystem::path& dir,
                                             const std::string& name,
                                             const std::string& subject_alt_names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  detail::add_certificate_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  detail::add_certificate_extension(cert, NID_subject_key_identifier, "hash");
  detail::add_certificate_extension(cert, NID_subject_alt_name, subject_alt_names);
  X509_sign(cert, key, EVP_sha256());

  TestCertificate out{dir / (name + "-cert.pem"), dir / (name + "-key.pem")};
  FILE* f = std::fopen(out.cert_pem.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.key_pem.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace zuli::test
