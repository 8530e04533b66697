/*
 * Performs one GET with a libcurl easy handle and turns the outcome into a response or a failure.
 * While curl_easy_perform runs, on_header and on_body fill one Exchange on http_get's stack with
 * the reason phrase, the body and whether the head is complete. After the transfer http_get reads
 * that record: a libcurl error becomes an HttpFailure, anything else an HttpResponse.
 */
#include "commands/install_http.hpp"

#include <curl/curl.h>
#include <libsoup/soup.h>

#include <fmt/format.h>

#include <mutex>

namespace cnui::commands {

namespace {

struct Exchange {
  std::string body;
  std::string reason;
  bool head_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->head_done = true;
  ex->body.append(data, size * n);
  // libcurl takes any return value other than the offered byte count as an error and aborts the
  // transfer.
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim answer) starts the head again.
    ex->head_done = false;
    ex->reason.clear();
    // "HTTP/1.1 404 Not Found" has spaces at 8 and 12, so the reason starts at 13. HTTP/2 sends no
    // phrase: the reason stays empty and http_status_text asks libsoup.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      auto r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.remove_suffix(1);
      ex->reason = std::string(r);
    }
  } else if (line == "\r\n" || line == "\n") {
    ex->head_done = true;
  }
  return size * n;
}

}  // namespace

std::string http_status_text(long status, std::string_view reason_from_line) {
  std::string reason(reason_from_line);
  if (reason.empty()) {
    const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
    // libsoup answers "Unknown Error" for codes it does not know; leave those bare.
    if (phrase && std::string_view(phrase) != "Unknown Error") reason = phrase;
  }
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

std::variant<HttpResponse, HttpFailure> http_get(const std::string& url, const std::vector<std::string>& headers,
                                                 std::optional<std::chrono::milliseconds> limit) {
  static std::once_flag once;
  // Requests may start on several pool threads at once, so the process-wide setup runs exactly
  // once, before the first handle exists.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* h = curl_easy_init();
  if (!h) return HttpFailure{false, "could not create an HTTP client"};
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // libcurl keeps a pointer to this list instead of copying it, so it is freed only after the
  // transfer.
  curl_slist* list = nullptr;
  for (const auto& hd : headers) list = curl_slist_append(list, hd.c_str());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "corvantis-node-ui/" CORVANTIS_VERSION);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (limit) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);

  // Only transport errors end here. An HTTP error status such as 404 still gives CURLE_OK, so
  // callers must check HttpResponse::status themselves.
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0]) text += fmt::format(": {}", errbuf);
    return HttpFailure{ex.head_done, text};
  }
  return HttpResponse{status, http_status_text(status, ex.reason), std::move(ex.body)};
}

}  // namespace cnui::commands
