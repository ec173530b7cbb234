#pragma once

// Throw-away TLS credentials for the fake ostrum service: a private CA and a server
// certificate it signed for 127.0.0.1 and localhost, made fresh in memory for each fake.
// They are for tests only and never leave the test process (apart from the CA's temporary
// PEM file, which clients are pointed at through SSL_CERT_FILE).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

namespace plenko::testing {

struct X509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

class TestCertificates {
public:
    // Generates the CA and the server certificate (P-256 keys, valid from an hour ago for a
    // day) and writes the CA certificate as PEM to a new temporary file. Throws
    // std::runtime_error when OpenSSL or the file system fails.
    TestCertificates();
    ~TestCertificates();  // removes the temporary file
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    [[nodiscard]] X509* server_certificate() const noexcept { return server_certificate_.get(); }
    [[nodiscard]] EVP_PKEY* server_key() const noexcept { return server_key_.get(); }
    [[nodiscard]] const std::filesystem::path& ca_file() const noexcept { return ca_file_; }

private:
    KeyPtr ca_key_;
    X509Ptr ca_certificate_;
    KeyPtr server_key_;
    X509Ptr server_certificate_;
    std::filesystem::path ca_file_;
};

}  // namespace plenko::testing
