#include "support/http.hpp"
#include "support/build_config.hpp"


#include <curl/curl.h>
#include <libsoup/soup.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace cnui::http {

namespace {

const std::string& user_agent() {
  static const std::string ua = std::string("corvantis-node-ui/") + build::kVersion;
  return ua;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  GetResult* result = nullptr;
  std::optional<std::size_t> max_body;
  bool headers_done = false;
  long code = 0;
  bool too_large = false;
  CURL* curl = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim one or a followed redirect).
    ex->headers_done = false;
    ex->result->reason.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      auto r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.remove_suffix(1);
      ex->result->reason = std::string(r);
    }
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers (100 Continue...) are followed by the real one.
    if (code >= 200) {
      ex->headers_done = true;
      ex->code = code;
    }
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  if (ex->max_body && ex->result->body.size() + len > *ex->max_body) {
    ex->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  ex->result->body.append(data, len);
  return len;
}

}  // namespace

GetResult get_blocking(const std::string& url, const GetOptions& opts) {
  global_init();
  GetResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error = "could not create an HTTP client";
    return result;
  }
  Exchange ex;
  ex.result = &result;
  ex.max_body = opts.max_body;
  ex.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  // Parsed without guessing: an address without a scheme is refused rather than sent as plain
  // HTTP.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) {
    result.error = "could not create an HTTP client";
    return result;
  }
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    result.error = "invalid URL `" + url + "`: " + curl_url_strerror(uc);
    return result;
  }
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Only web schemes: a URL from the environment must never reach files or other protocols.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  if (opts.total_limit)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(opts.total_limit->count(), 1)));
  curl_slist* header_list = nullptr;
  for (const auto& h : opts.headers) header_list = curl_slist_append(header_list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, &curl_slist_free_all);
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  // Worker threads must not get timer signals from the resolver.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (ex.too_large) result.error = "response body is larger than " + std::to_string(*opts.max_body) + " bytes";
    else if (errbuf[0]) result.error = std::string(errbuf);
    else result.error = curl_easy_strerror(rc);
    // A failure while following a redirect is a failure to get any response.
    if (ex.headers_done && !(ex.code >= 300 && ex.code < 400)) result.status = static_cast<int>(ex.code);
    return result;
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  result.status = static_cast<int>(code);
  return result;
}

Task<GetResult> get(std::string url, GetOptions opts) {
  auto request = [&url, &opts] { return get_blocking(url, opts); };
  GetResult r = co_await run_blocking(request);
  co_return r;
}

std::string_view reason_phrase(int status) {
  const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
  // libsoup answers "Unknown Error" for codes it does not know.
  if (!phrase || std::string_view(phrase) == "Unknown Error") return {};
  return phrase;
}

std::string status_text(int status, std::string_view server_reason) {
  std::string_view reason = server_reason.empty() ? reason_phrase(status) : server_reason;
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

}  // namespace cnui::http
