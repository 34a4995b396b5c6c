/*
 * Generates a fresh EC P-256 key and a self-signed X.509 v3 certificate for the given hosts, and
 * returns both as PEM text. MakeSelfSignedCertificate fills the certificate step by step, adds the
 * subject-alternative-name extension built by alternativeNames, and signs the certificate with its
 * own key. It then serializes certificate and key through toPEM's memory BIO. All OpenSSL objects
 * except the short-lived serial BIGNUM are held in unique_ptrs, so any early failure frees what
 * was made so far.
 */
#include "devservice/crypto/tls_certificate.h"

#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/openssl_error.h"

namespace skerrow::devservice {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Any text that inet_pton accepts as IPv4 or IPv6 counts as an address; the 16-byte buffer fits an
// IPv6 address.
bool isIPAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string alternativeNames(const std::vector<std::string>& hosts) {
    std::string names;
    for (const auto& host : hosts) {
        if (!names.empty()) names += ",";
        names += (isIPAddress(host) ? "IP:" : "DNS:") + host;
    }
    return names;
}

common::Result<std::string> toPEM(const std::function<int(BIO*)>& write) {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return common::Fail(common::OpenSSLError("failed to write PEM"));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes are copied into the string before bio is freed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

common::Result<TLSCertificate> MakeSelfSignedCertificate(const std::vector<std::string>& hosts) {
    // An empty list would leave no common name and no alternative names to add.
    if (hosts.empty()) return common::Fail("a certificate needs at least one host");
    const PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return common::Fail(common::OpenSSLError("failed to generate the certificate's key"));

    const Certificate certificate(X509_new());
    unsigned char serial[16];
    if (!certificate || RAND_bytes(serial, sizeof serial) != 1) {
        return common::Fail(common::OpenSSLError("failed to start the certificate"));
    }
    // The serial is a DER INTEGER, and a set top bit would make it negative; clearing it keeps a
    // positive 127-bit value.
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    // Freed on both paths, since BN_to_ASN1_INTEGER writes the value into the certificate's own
    // integer.
    BN_free(number);

    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* commonName = reinterpret_cast<const unsigned char*>(hosts.front().c_str());
    const std::string names = alternativeNames(hosts);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject because it signs itself; the alternative-names
    // extension below is built in this context.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    // Validity runs from 3600 seconds back to 30 * 24 * 3600 = 2,592,000 seconds ahead, and the
    // issuer name is the subject name. The && chain stops at the first failing step.
    const bool filled = serialSet && X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
                        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
                        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) != nullptr &&
                        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) == 1 &&
                        X509_set_issuer_name(certificate.get(), name) == 1 &&
                        X509_set_pubkey(certificate.get(), key.get()) == 1;
    if (!filled) return common::Fail(common::OpenSSLError("failed to fill in the certificate"));
    const Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, NID_subject_alt_name, names.c_str()));
    if (!extension || X509_add_ext(certificate.get(), extension.get(), -1) != 1) {
        return common::Fail(common::OpenSSLError("failed to add the certificate's alternative names"));
    }
    // X509_sign returns the signature length, so zero marks failure.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        return common::Fail(common::OpenSSLError("failed to sign the certificate"));
    }

    auto certificatePEM = toPEM([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    if (!certificatePEM) return common::Fail(certificatePEM.error());
    // No cipher and no passphrase are given, so the key PEM is written unencrypted.
    auto keyPEM = toPEM([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (!keyPEM) return common::Fail(keyPEM.error());
    return TLSCertificate{.CertificatePEM = std::move(*certificatePEM), .PrivateKeyPEM = std::move(*keyPEM)};
}

}  // namespace skerrow::devservice
