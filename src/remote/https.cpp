// Every request of the tool goes through https_get, so the security settings
// (HTTPS only, verified certificates from one trusted file) are made once.
#include "remote/https.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "util/http_message.h"

namespace ustel {

namespace {

constexpr long _MAX_REDIRECTS = 10;

using _Clock = std::chrono::steady_clock;

// What the callbacks collect during one transfer.
struct _Transfer {
  std::string body;
  std::string reason;  // reason phrase of the latest status line
  long read_timeout_seconds = 0;
  bool waiting = false;  // a request has gone out: the read clock runs
  _Clock::time_point last_activity;
  bool timed_out = false;
};

void _touch(_Transfer& t) { t.last_activity = _Clock::now(); }

size_t _on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<_Transfer*>(user);
  t.body.append(data, size * count);
  _touch(t);
  return size * count;
}

// Keeps the reason phrase of the status line ("HTTP/1.1 404 Not Found"):
// libcurl reports only the code. Every response of a redirect chain (and a
// proxy's CONNECT answer) passes here; the last one is the one reported.
size_t _on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<_Transfer*>(user);
  std::string_view line(data, size * count);
  _touch(t);
  if (line.substr(0, 5) == "HTTP/") {
    t.reason.clear();
    size_t code_start = line.find(' ');
    size_t reason_start =
        code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    if (reason_start != std::string_view::npos) {
      std::string_view reason = line.substr(reason_start + 1);
      while (!reason.empty() &&
             (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.remove_suffix(1);
      t.reason = reason;
    }
  }
  return size * count;
}

// Called once a connection is ready (new or reused), before each request,
// redirects included: from here on the read time-out applies.
int _on_request_ready(void* user, char*, char*, int, int) {
  auto& t = *static_cast<_Transfer*>(user);
  t.waiting = true;
  _touch(t);
  return CURL_PREREQFUNC_OK;
}

// The read time-out is a limit on each wait for data, not on the whole
// transfer: the clock restarts whenever bytes arrive. libcurl's own low-speed
// limit averages over several seconds, so the clock is kept here.
int _on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<_Transfer*>(user);
  if (!t.waiting) return 0;
  if (_Clock::now() - t.last_activity >= std::chrono::seconds(t.read_timeout_seconds)) {
    t.timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

void _init_curl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK)
    throw HttpError{std::string("HTTPS client unavailable: ") + curl_easy_strerror(result)};
}

using _Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using _Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void _append(_Slist& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown == nullptr) throw HttpError{"out of memory"};
  list.release();
  list.reset(grown);
}

// Sets an option; a setting the client refuses (an old libcurl, say) stops the
// request rather than quietly weakening it.
template <typename T>
void _set(CURL* h, CURLoption option, T value) {
  CURLcode result = curl_easy_setopt(h, option, value);
  if (result != CURLE_OK)
    throw HttpError{std::string("HTTPS client set-up failed: ") + curl_easy_strerror(result)};
}

}  // namespace

std::string https_get(const HttpRequest& request, const RemoteSettings& settings) {
  _init_curl_once();
  _Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw HttpError{"HTTPS client unavailable"};
  CURL* h = easy.get();

  _Transfer transfer;
  transfer.read_timeout_seconds = request.read_timeout_seconds;
  char error_buffer[CURL_ERROR_SIZE] = {};

  _Slist headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) _append(headers, name + ": " + value);
  _Slist connect_to(nullptr, curl_slist_free_all);
  for (const std::string& entry : settings.connect_to) _append(connect_to, entry);

  _set(h, CURLOPT_ERRORBUFFER, error_buffer);
  _set(h, CURLOPT_URL, request.url.c_str());
  _set(h, CURLOPT_HTTPGET, 1L);
  _set(h, CURLOPT_HTTPHEADER, headers.get());
  _set(h, CURLOPT_CONNECT_TO, connect_to.get());
  // HTTPS only, also where a redirect points.
  _set(h, CURLOPT_PROTOCOLS_STR, "https");
  _set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  _set(h, CURLOPT_FOLLOWLOCATION, 1L);
  _set(h, CURLOPT_MAXREDIRS, _MAX_REDIRECTS);
  // Trust exactly the roots in ca_file, not a folder the client may default to.
  _set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  _set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  _set(h, CURLOPT_CAINFO, settings.ca_file.c_str());
  // Where the client has no such folder setting there is nothing to switch off.
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  _set(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  _set(h, CURLOPT_NOSIGNAL, 1L);
  _set(h, CURLOPT_WRITEFUNCTION, _on_body);
  _set(h, CURLOPT_WRITEDATA, &transfer);
  _set(h, CURLOPT_HEADERFUNCTION, _on_header);
  _set(h, CURLOPT_HEADERDATA, &transfer);
  _set(h, CURLOPT_PREREQFUNCTION, _on_request_ready);
  _set(h, CURLOPT_PREREQDATA, &transfer);
  if (request.read_timeout_seconds > 0) {
    _set(h, CURLOPT_XFERINFOFUNCTION, _on_progress);
    _set(h, CURLOPT_XFERINFODATA, &transfer);
    _set(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    if (transfer.timed_out) {
      throw HttpError{std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                      ": no data received for " + std::to_string(request.read_timeout_seconds) +
                      (request.read_timeout_seconds == 1 ? " second" : " seconds")};
    }
    std::string description = curl_easy_strerror(result);
    if (error_buffer[0] != '\0') description += std::string(": ") + error_buffer;
    while (!description.empty() && description.back() == '\n') description.pop_back();
    throw HttpError{description};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string reason = transfer.reason.empty() ? http_reason_phrase(status) : transfer.reason;
    throw HttpError{reason.empty() ? std::to_string(status)
                                   : std::to_string(status) + " " + reason};
  }
  return std::move(transfer.body);
}

}  // namespace ustel
