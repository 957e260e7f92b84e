#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace zarv::test {

namespace {

QString bioText(BIO *bio) {
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return QString::fromLatin1(data, static_cast<qsizetype>(size));
}

void check(bool ok, const char *what) {
  if (!ok) {
    throw std::runtime_error(what);
  }
}

} // namespace

TestCertificate makeTestCertificate(const QStringList &dnsNames, const QStringList &ipAddresses,
                                    long notBeforeSeconds, long notAfterSeconds) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::rand()) + 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterSeconds);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Zarv Test"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  QStringList entries;
  for (const auto &dns : dnsNames) {
    entries << QStringLiteral("DNS:") + dns;
  }
  for (const auto &ip : ipAddresses) {
    entries << QStringLiteral("IP:") + ip;
  }
  if (!entries.isEmpty()) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    const QByteArray value = entries.join(QLatin1Char(',')).toLatin1();
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, value.constData());
    check(extension != nullptr, "subjectAltName");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  TestCertificate result;
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(certBio.get(), cert.get());
  result.certificatePem = bioText(certBio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  result.keyPem = bioText(keyBio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> ecBio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey_traditional(ecBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  result.ecKeyPem = bioText(ecBio.get());
  return result;
}

} // namespace zarv::test
