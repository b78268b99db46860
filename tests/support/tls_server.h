// A local HTTPS server for tests of network code. It listens on 127.0.0.1 on a
// free port, with a certificate authority and a server certificate made for
// the test, so the tool's certificate and host-name checks stay switched on:
// the test trusts only its own authority (settings.ca_file) and sends real
// host names to the server through libcurl's connect-to entries.
//
//   TlsServer server({"api.github.com", "raw.githubusercontent.com"});
//   server.http().Get("/a", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("[]", "application/json");
//   });
//   server.start();
//   RemoteSettings settings = server.remote_settings();
//   https_get({TlsServer::url("api.github.com", "/a"), {}}, settings);
//
// Routes are added before start(); the destructor stops the server. Handlers
// run on the server's own threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/https.h"
#include "support/test_support.h"

namespace ustel::test {

// Who signs the server certificate.
enum class CertIssuer {
  test_ca,     // the authority written to ca_file: trusted
  unknown_ca,  // another authority the client is never told about: refused
};

struct TlsServerOptions {
  // DNS names the server certificate is valid for.
  std::vector<std::string> cert_host_names = {"api.github.com", "raw.githubusercontent.com"};
  CertIssuer issuer = CertIssuer::test_ca;
};

struct TlsServer {
  explicit TlsServer(TlsServerOptions options = {});
  explicit TlsServer(std::vector<std::string> cert_host_names)
      : TlsServer(TlsServerOptions{std::move(cert_host_names), CertIssuer::test_ca}) {}
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Binds to 127.0.0.1 on a free port and serves on a background thread;
  // returns once the server accepts connections.
  void start();

  int port() const { return port_; }

  // PEM file holding the test authority (always the trusted one, also when the
  // server certificate comes from the unknown authority).
  std::filesystem::path ca_file() const { return ca_file_; }

  // "host:443:127.0.0.1:{port}": requests to https://host/ reach this server.
  std::string connect_to(const std::string& host) const;

  // "https://{host}{path}", path beginning with "/".
  static std::string url(const std::string& host, const std::string& path);

  // Settings that send every host in `hosts` (default: the certificate's host
  // names) to this server and trust the test authority. api_host and raw_host
  // are "api.github.com" and "raw.githubusercontent.com", the repository is
  // "ustel-sites/ustel".
  RemoteSettings remote_settings(const std::vector<std::string>& hosts = {}) const;

  // Route table: add handlers here before start().
  httplib::Server& http() { return *server_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  TlsServerOptions options_;
  TempDir dir_;
  std::filesystem::path ca_file_;
  int port_ = 0;
  std::atomic<bool> listen_returned_{false};
  std::thread thread_;
};

}  // namespace ustel::test
