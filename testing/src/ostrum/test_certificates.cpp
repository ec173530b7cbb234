#include "testing/src/ostrum/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace plenko::testing {
namespace {

struct ExtensionDeleter {
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};

// Reports the oldest queued error, the one nearest the cause, and clears the rest so that a later
// failure on this thread does not report them.
[[noreturn]] void fail(const std::string& step) {
    const unsigned long code = ERR_get_error();
    char detail[256] = "no OpenSSL error queued";
    if (code != 0) {
        ERR_error_string_n(code, detail, sizeof detail);
    }
    ERR_clear_error();
    throw std::runtime_error("test certificates: " + step + ": " + detail);
}

// Some OpenSSL calls fail with a negative value, and X509_sign returns the signature's size on
// success, so the test is for a positive result and not for 1.
void check(int result, const char* step) {
    if (result <= 0) {
        fail(step);
    }
}

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("generate key");
    }
    return key;
}

// The context lets the value refer to the certificates: "hash" is computed from the subject's
// public key and "keyid:always" copies the issuer's key identifier. Both must be in place before
// this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension) {
        fail("make extension " + std::string(value));
    }
    // X509_add_ext stores a copy, so the extension made above is still freed here.
    check(X509_add_ext(certificate, extension.get(), -1), "add extension");
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; self-signed when
// `issuer` is null.
X509Ptr new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    X509Ptr certificate(X509_new());
    if (!certificate) {
        fail("allocate certificate");
    }
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(certificate.get(), 2), "set version");
    // Random serials keep two fakes' CAs apart even though they share a subject pattern.
    std::uint64_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial), "random serial");
    // The shift clears the top bit, so the serial stays positive within eight DER bytes.
    check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1), "set serial");
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600) == nullptr) {
        fail("set validity");
    }
    check(X509_set_pubkey(certificate.get(), key), "set public key");
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const std::string name = std::string(common_name) + " " + std::to_string(serial >> 1);
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0),
          "set subject");
    // A self-signed certificate takes its issuer name from its own subject, which must therefore
    // be filled in by now.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)), "set issuer");
    if (issuer == nullptr) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients connect by address, so host verification matches the IP entry here; the common
        // name has the serial appended and would not match.
        add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // The signature covers every field and extension, so nothing may change after it.
    check(X509_sign(certificate.get(), issuer_key, EVP_sha256()), "sign certificate");
    return certificate;
}

std::filesystem::path write_pem(X509* certificate) {
    std::string pattern = (std::filesystem::temp_directory_path() / "plenko-test-ca-XXXXXX.pem").string();
    // Replaces the XXXXXX in place, so `pattern` becomes the real path; 4 is the length of ".pem".
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "test certificates: create " + pattern);
    }
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_fd(fd, BIO_CLOSE));
    if (!bio) {
        ::close(fd);
        fail("open CA file");
    }
    if (PEM_write_bio_X509(bio.get(), certificate) <= 0 || BIO_flush(bio.get()) <= 0) {
        std::filesystem::remove(pattern);
        fail("write CA file");
    }
    return pattern;
}

}  // namespace

// Initialisation follows the member order in the class, so a key must stay declared before the
// certificate that uses it.
TestCertificates::TestCertificates()
    : ca_key_(new_key()),
      ca_certificate_(new_certificate(ca_key_.get(), "Plenko Test CA", nullptr, ca_key_.get())),
      server_key_(new_key()),
      server_certificate_(
          new_certificate(server_key_.get(), "127.0.0.1", ca_certificate_.get(), ca_key_.get())),
      ca_file_(write_pem(ca_certificate_.get())) {}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove(ca_file_, ignored);
}

}  // namespace plenko::testing
