// The server's time limit on request heads, with a short limit so that the
// slow clients it cuts off need not wait the real ten seconds.
#include "util/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace ustel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds HEAD_TIME{300};

int start_server() {
  ListenResult listening = listen_on("127.0.0.1", 0, 0);
  EXPECT_FALSE(listening.fds.empty()) << listening.error;
  start_http_server(
      std::move(listening.fds),
      [](const ServerRequest&, size_t) {
        HttpAnswer a;
        a.body = "ok";
        return a;
      },
      HEAD_TIME);
  return listening.port;
}

int connect_to(int port) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Only so that a server that never answers fails the test.
  timeval limit{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return sock;
}

// Everything the server sends until it closes the connection.
std::string read_all(int sock) {
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<size_t>(n));
  ::close(sock);
  return in;
}

// The status line and the body of an answer.
std::string status_and_body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  return answer.substr(0, answer.find("\r\n")) + "|" + answer.substr(end + 4);
}

TEST(HttpServer, CutsOffSlowRequestHeads) {
  int port = start_server();
  const std::string TIMED_OUT = "HTTP/1.1 408 Request Timeout|Request Timeout\n";
  const std::string HEAD = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

  // Half a head, then nothing.
  int half = connect_to(port);
  ::send(half, HEAD.data(), 20, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status_and_body(read_all(half)), TIMED_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, HEAD_TIME - milliseconds(50));

  // A byte at a time, each in time for the next but the head as a whole
  // too slow: the limit runs from the first byte, not from the last.
  int trickle = connect_to(port);
  std::string answer;
  for (char ch : HEAD) {
    if (::send(trickle, &ch, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(milliseconds(30));
  }
  EXPECT_EQ(status_and_body(read_all(trickle)), TIMED_OUT);

  // A connection that never starts a request is closed without an answer.
  EXPECT_EQ(read_all(connect_to(port)), "");

  // A head sent in time is answered.
  int quick = connect_to(port);
  ::send(quick, HEAD.data(), HEAD.size(), 0);
  EXPECT_EQ(status_and_body(read_all(quick)), "HTTP/1.1 200 OK|ok");
}

}  // namespace
}  // namespace ustel
