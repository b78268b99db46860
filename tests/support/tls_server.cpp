#include "support/tls_server.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace ustel::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// OpenSSL reports failure through return values; this turns them into exceptions, and the smart
// pointers free what was made so far.
void _check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

KeyPtr _new_key() {
  // Elliptic-curve keys are made in microseconds, unlike RSA keys.
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  _check(key != nullptr, "key generation");
  return key;
}

void _add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The context tells OpenSSL where to take key identifiers from: "hash" uses the subject's public
  // key, "keyid" the issuer's identifier. The key must therefore be set before, and a self-signed
  // certificate needs its subject identifier added before its authority identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  _check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the extension is still freed here; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by issuer/issuer_key, or
// self-signed when issuer is null. `dns_names` empty makes an authority.
CertPtr _new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                  const std::vector<std::string>& dns_names) {
  // Counts through the whole process, so no two certificates made here share a serial number.
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new(), X509_free);
  _check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago until a day from now, so a small clock difference does no harm.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // Points into the certificate, so adding to it changes the subject directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate copies its own subject as issuer, so the name must be complete by
  // now.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  const bool is_ca = dns_names.empty();
  _add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  _add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    _add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    _add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string alt;
    // Names a.test and b.test give "DNS:a.test,DNS:b.test".
    for (const std::string& dns : dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + dns;
    _add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    _add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    _add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    _add_ext(cert.get(), signer, NID_subject_alt_name, alt);
  }
  // Signing comes last, because the signature covers all the fields set above. X509_sign returns
  // the signature's size, or 0 on failure.
  _check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

void _write_pem(const std::filesystem::path& path, X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), BIO_free);
  _check(bio != nullptr, "opening the CA file");
  _check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing the CA file");
}

}  // namespace

TlsServer::TlsServer(TlsServerOptions options) : options_(std::move(options)) {
  if (options_.cert_host_names.empty())
    throw std::invalid_argument("TlsServer needs at least one host name");
  KeyPtr ca_key = _new_key();
  CertPtr ca_cert = _new_cert(ca_key.get(), "ustel test CA", nullptr, nullptr, {});
  ca_file_ = dir_.path / "ca.pem";
  _write_pem(ca_file_, ca_cert.get());

  // Built just like the test authority but not written to ca.pem, so a client that trusts only
  // that file rejects what it signs.
  KeyPtr other_key = _new_key();
  CertPtr other_cert = _new_cert(other_key.get(), "unknown test CA", nullptr, nullptr, {});
  const bool trusted = options_.issuer == CertIssuer::test_ca;

  KeyPtr server_key = _new_key();
  CertPtr server_cert =
      _new_cert(server_key.get(), options_.cert_host_names.front(),
                trusted ? ca_cert.get() : other_cert.get(),
                trusted ? ca_key.get() : other_key.get(), options_.cert_host_names);
  // The server context takes its own references to the certificate and key.
  server_ = std::make_unique<httplib::SSLServer>(server_cert.get(), server_key.get());
  if (!server_->is_valid()) throw std::runtime_error("test HTTPS server could not be set up");
}

TlsServer::~TlsServer() {
  // Without a successful start() there is no thread, and so nothing to stop.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void TlsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTPS server could not bind to 127.0.0.1");
  // The socket already listens: connections wait in its queue until the loop
  // below accepts them, so requests may start as soon as this returns.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Ends the wait in start() even when the loop returns before is_running() was seen to be true.
    listen_returned_ = true;
  });
  // stop() does nothing until the accept loop runs, so the destructor waits for it.
  while (!server_->is_running() && !listen_returned_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TlsServer::connect_to(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port_);
}

std::string TlsServer::url(const std::string& host, const std::string& path) {
  return "https://" + host + path;
}

RemoteSettings TlsServer::remote_settings(const std::vector<std::string>& hosts) const {
  RemoteSettings settings;
  settings.api_host = "api.github.com";
  settings.raw_host = "raw.githubusercontent.com";
  settings.repo_owner = "ustel-sites";
  settings.repo_name = "ustel";
  settings.ca_file = ca_file_.string();
  // An empty `hosts` maps every name in the certificate; a given list replaces those names rather
  // than adding to them.
  for (const std::string& host : hosts.empty() ? options_.cert_host_names : hosts)
    settings.connect_to.push_back(connect_to(host));
  return settings;
}

}  // namespace ustel::test
