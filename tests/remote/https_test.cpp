/*
 * Checks https_get against local TLS servers: exact bodies and headers, status codes, redirects,
 * certificate checks and time-outs. The settings of a TlsServer send requests for the real host
 * names to that server, so the tests use the usual URLs without leaving the machine. A test
 * registers its handlers, starts the server and then calls fetch, which gives the body, or
 * failure_of, which gives the text of the HttpError.
 */
#include "remote/https.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/tls_server.h"

namespace ustel::test {
namespace {

using httplib::Request;
using httplib::Response;

const std::string API = "api.github.com";
const std::string RAW = "raw.githubusercontent.com";

// Holds a handler until the test is done with it. The flag is shared so a
// handler still running while the test ends never reads freed memory.
struct Gate {
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
  // Opening the gate on destruction releases handlers that are still waiting, even when the test
  // ends early.
  ~Gate() { *open = true; }
  // For use inside a handler (copies the flag).
  auto waiter() const {
    return [flag = open] {
      // The wait has an upper bound of 2000 times 10 ms, about 20 seconds, so a handler ends even
      // if the gate is never opened.
      for (int i = 0; i < 2000 && !*flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
  }
};

std::string fetch(const TlsServer& server, const std::string& url, long read_timeout = 15,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest request{url, std::move(headers), 15, read_timeout};
  return https_get(request, server.remote_settings());
}

// Returns a fixed text when the request succeeds, so a comparison with the expected error fails
// with a readable message.
std::string failure_of(const TlsServer& server, const std::string& url, long read_timeout = 15) {
  try {
    fetch(server, url, read_timeout);
  } catch (const HttpError& e) {
    return e.description;
  }
  return "(no failure)";
}

TEST(HttpsGet, ReturnsTheBodyByteForByteAndSendsTheHeaders) {
  TlsServer server;
  std::string seen_agent, seen_accept;
  // Contains a NUL, a CR LF pair and a byte that is not UTF-8. The length of 11 counts the ten
  // written bytes and the closing NUL of the literal.
  const std::string body("bin\0ary\r\n\xff", 11);
  server.http().Get("/file", [&](const Request& req, Response& res) {
    seen_agent = req.get_header_value("User-Agent");
    seen_accept = req.get_header_value("Accept");
    res.set_content(body, "application/octet-stream");
  });
  server.start();
  EXPECT_EQ(fetch(server, TlsServer::url(RAW, "/file"), 15,
                  {{"User-Agent", "ustel/0.4.0"}, {"Accept", "application/vnd.github.v3+json"}}),
            body);
  EXPECT_EQ(seen_agent, "ustel/0.4.0");
  EXPECT_EQ(seen_accept, "application/vnd.github.v3+json");
}

TEST(HttpsGet, StatusOutside200To299IsAFailureWithItsReasonPhrase) {
  TlsServer server;
  server.http().Get("/missing", [](const Request&, Response& res) { res.status = 404; });
  server.http().Get("/down", [](const Request&, Response& res) { res.status = 503; });
  // A status other than 200 from the same range shows that the whole range counts as success.
  server.http().Get("/created", [](const Request&, Response& res) {
    res.status = 201;
    res.set_content("made", "text/plain");
  });
  server.http().Get("/not-modified", [](const Request&, Response& res) { res.status = 304; });
  server.start();
  EXPECT_EQ(failure_of(server, TlsServer::url(API, "/missing")), "404 Not Found");
  EXPECT_EQ(failure_of(server, TlsServer::url(API, "/down")), "503 Service Unavailable");
  // A redirect status without a place to go is not followed: a failure too.
  EXPECT_EQ(failure_of(server, TlsServer::url(API, "/not-modified")), "304 Not Modified");
  EXPECT_EQ(fetch(server, TlsServer::url(API, "/created")), "made");
}

TEST(HttpsGet, FollowsRedirectsUpToTen) {
  TlsServer server;
  // /hop/N redirects to /hop/N-1 (across both hosts); /hop/0 answers.
  server.http().Get(R"(/hop/(\d+))", [](const Request& req, Response& res) {
    // The first group of the pattern is N. A start at /hop/N thus takes exactly N redirects to
    // arrive.
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("arrived", "text/plain");
    // Odd steps lead to one host and even ones to the other. From /hop/3 the way is RAW /hop/2,
    // API /hop/1, RAW /hop/0.
    res.set_redirect(TlsServer::url(n % 2 ? RAW : API, "/hop/" + std::to_string(n - 1)));
  });
  server.http().Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop"); });
  // Captures the server by reference because the port is read when the request comes in, after
  // start().
  server.http().Get("/to-http", [&](const Request&, Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/hop/0");
  });
  server.start();
  EXPECT_EQ(fetch(server, TlsServer::url(API, "/hop/3")), "arrived");
  // Ten redirects are the most that are followed; the next line needs eleven and fails.
  EXPECT_EQ(fetch(server, TlsServer::url(API, "/hop/10")), "arrived");
  EXPECT_NE(failure_of(server, TlsServer::url(API, "/hop/11")).find("redirects"),
            std::string::npos);
  EXPECT_NE(failure_of(server, TlsServer::url(API, "/loop")).find("Maximum (10) redirects"),
            std::string::npos);
  // Plain HTTP is never used, not even as a redirect target.
  EXPECT_NE(failure_of(server, TlsServer::url(API, "/to-http")).find("Unsupported protocol"),
            std::string::npos);
}

TEST(HttpsGet, RefusesUntrustedOrMismatchedCertificates) {
  struct Case {
    const char* what;
    TlsServerOptions options;
  };
  const Case cases[] = {
      {"unknown authority", {{API}, CertIssuer::unknown_ca}},
      {"certificate for another host", {{"other.example"}, CertIssuer::test_ca}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsServer server(c.options);
    // The handler must never run: the connection has to be refused before the request, with its
    // path and headers, is sent.
    bool reached = false;
    server.http().Get("/secret", [&](const Request&, Response& res) {
      reached = true;
      res.set_content("x", "text/plain");
    });
    server.start();
    std::string failure;
    try {
      // The settings name the host explicitly, because in the second case it is not one the
      // certificate covers.
      https_get({TlsServer::url(API, "/secret"), {}}, server.remote_settings({API}));
    } catch (const HttpError& e) {
      failure = e.description;
    }
    EXPECT_NE(failure.find("SSL"), std::string::npos) << failure;
    EXPECT_FALSE(reached);
  }
}

TEST(HttpsGet, TrustsOnlyTheGivenCertificateFile) {
  TlsServer server;
  server.http().Get("/x",
                    [](const Request&, Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  RemoteSettings settings = server.remote_settings();
  // The path points to a file that does not exist. The request must fail and not go on without a
  // certificate check.
  settings.ca_file = (server.ca_file().parent_path() / "absent.pem").string();
  EXPECT_THROW(https_get({TlsServer::url(API, "/x"), {}}, settings), HttpError);
}

TEST(HttpsGet, ConnectionRefusedIsAFailure) {
  TlsServer server;
  server.start();
  RemoteSettings settings = server.remote_settings();
  // Port 1 on loopback: nothing listens there.
  settings.connect_to = {API + ":443:127.0.0.1:1"};
  try {
    https_get({TlsServer::url(API, "/x"), {}}, settings);
    ADD_FAILURE() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_NE(e.description.find("Couldn't connect"), std::string::npos) << e.description;
  }
}

TEST(HttpsGet, ReadTimeOutLimitsEachWaitNotTheWholeTransfer) {
  TlsServer server;
  // Declared after the server and so destroyed before it: the gate opens first, and waiting
  // handlers can end when the server goes away.
  Gate gate;
  // No answer at all.
  server.http().Get("/silent", [wait = gate.waiter()](const Request&, Response& res) {
    wait();
    res.set_content("late", "text/plain");
  });
  // Part of the body, then nothing.
  server.http().Get("/stalls", [wait = gate.waiter()](const Request&, Response& res) {
    res.set_chunked_content_provider("text/plain", [wait](size_t, httplib::DataSink& sink) {
      // The client has the headers and five bytes by now, so the time-out must also apply in the
      // middle of a body.
      sink.write("begin", 5);
      wait();
      sink.done();
      return true;
    });
  });
  // A byte every 300 ms, longer in all than the time-out.
  server.http().Get("/trickle", [](const Request&, Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!sink.write("y", 1)) return false;
      }
      sink.done();
      return true;
    });
  });
  server.start();
  EXPECT_EQ(fetch(server, TlsServer::url(API, "/trickle"), 2), "yyyyyyyy");
  for (const char* path : {"/silent", "/stalls"}) {
    SCOPED_TRACE(path);
    // The same text is expected whether no answer came or the body stopped half way, and it names
    // the limit in the singular for 1.
    EXPECT_EQ(failure_of(server, TlsServer::url(API, path), 1),
              "Timeout was reached: no data received for 1 second");
  }
}

}  // namespace
}  // namespace ustel::test
