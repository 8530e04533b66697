#include "support/http.hpp"


#include <curl/curl.h>
#include <libsoup/soup.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace cnui::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  std::string* reason = nullptr;  // the final status line's reason phrase
  bool headers_done = false;
  long code = 0;
  CURL* curl = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim one or a followed redirect).
    ex->headers_done = false;
    ex->reason->clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      auto r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.remove_suffix(1);
      *ex->reason = std::string(r);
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

struct GetExchange : Exchange {
  std::string* body = nullptr;
  std::optional<std::size_t> max_body;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<GetExchange*>(user);
  std::size_t len = size * n;
  if (ex->max_body && ex->body->size() + len > *ex->max_body) {
    ex->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  ex->body->append(data, len);
  return len;
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One configured GET; the handles live as long as the request.
struct Request {
  UrlPtr url{nullptr, &curl_url_cleanup};
  HeaderPtr headers{nullptr, &curl_slist_free_all};
  CurlPtr curl{nullptr, &curl_easy_cleanup};  // declared last: cleaned up before what it points to
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::string failure_text(CURLcode rc) const { return errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc); }
};

// Sets up a GET of `url` with the settings every request shares; the error text on failure.
std::optional<std::string> prepare(Request& rq, const std::string& url, const std::vector<std::string>& headers,
                                   Exchange& ex) {
  global_init();
  rq.curl.reset(curl_easy_init());
  // Parsed without guessing: an address without a scheme is refused rather than sent as plain
  // HTTP.
  rq.url.reset(curl_url());
  if (!rq.curl || !rq.url) return "could not create an HTTP client";
  if (CURLUcode uc = curl_url_set(rq.url.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    return "invalid URL `" + url + "`: " + curl_url_strerror(uc);
  CURL* c = rq.curl.get();
  ex.curl = c;
  curl_easy_setopt(c, CURLOPT_CURLU, rq.url.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Only web schemes: a URL from the environment must never reach files or other protocols.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_slist* header_list = nullptr;
  for (const auto& h : headers) header_list = curl_slist_append(header_list, h.c_str());
  rq.headers.reset(header_list);
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "corvantis-node-ui/" CORVANTIS_VERSION);
  // Worker threads must not get timer signals from the resolver.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, rq.errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  return std::nullopt;
}

long milliseconds_at_least_one(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

struct DownloadExchange : Exchange {
  int fd = -1;
  const DownloadOptions* opts = nullptr;
  std::uint64_t written = 0;
  std::optional<std::uint64_t> total;
  bool too_large = false;
  bool bad_status = false;
  int write_errno = 0;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  std::uint64_t seen_by_progress = 0;
};

size_t on_download_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<DownloadExchange*>(user);
  std::size_t len = size * n;
  // An error page is not the file asked for: nothing of it reaches the file.
  if (ex->code < 200 || ex->code >= 300) {
    ex->bad_status = true;
    return 0;
  }
  if (ex->opts->max_bytes && ex->written + len > *ex->opts->max_bytes) {
    ex->too_large = true;
    return 0;
  }
  const char* p = data;
  std::size_t left = len;
  while (left > 0) {
    ssize_t w = ::write(ex->fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ex->write_errno = w < 0 ? errno : EIO;
      return 0;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ex->written += len;
  if (ex->opts->on_progress) {
    if (!ex->total) {
      curl_off_t cl = -1;
      if (curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
        ex->total = static_cast<std::uint64_t>(cl);
    }
    ex->opts->on_progress(ex->written, ex->total);
  }
  return len;
}

// Called by curl at least about once a second, also while nothing arrives: the stall watch.
int on_download_tick(void* user, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t) {
  auto* ex = static_cast<DownloadExchange*>(user);
  auto now = std::chrono::steady_clock::now();
  auto down = static_cast<std::uint64_t>(std::max<curl_off_t>(now_down, 0));
  if (down != ex->seen_by_progress) {
    ex->seen_by_progress = down;
    ex->last_byte = now;
    return 0;
  }
  if (now - ex->last_byte > ex->opts->stall_limit) {
    ex->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

}  // namespace

GetResult get_blocking(const std::string& url, const GetOptions& opts) {
  GetResult result;
  GetExchange ex;
  ex.reason = &result.reason;
  ex.body = &result.body;
  ex.max_body = opts.max_body;
  Request rq;
  if (auto e = prepare(rq, url, opts.headers, ex)) {
    result.error = std::move(*e);
    return result;
  }
  CURL* c = rq.curl.get();
  if (opts.total_limit) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, milliseconds_at_least_one(*opts.total_limit));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (ex.too_large) result.error = "response body is larger than " + std::to_string(*opts.max_body) + " bytes";
    else result.error = rq.failure_text(rc);
    // A failure while following a redirect is a failure to get any response.
    if (ex.headers_done && !(ex.code >= 300 && ex.code < 400)) result.status = static_cast<int>(ex.code);
    return result;
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  result.status = static_cast<int>(code);
  return result;
}

DownloadResult download_to_fd(const std::string& url, int fd, const DownloadOptions& opts) {
  DownloadResult result;
  DownloadExchange ex;
  ex.reason = &result.reason;
  ex.fd = fd;
  ex.opts = &opts;
  Request rq;
  if (auto e = prepare(rq, url, opts.headers, ex)) {
    result.error = std::move(*e);
    return result;
  }
  CURL* c = rq.curl.get();
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds_at_least_one(opts.connect_limit));
  // A server that announces more than the cap is refused before its body is read.
  if (opts.max_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(*opts.max_bytes, INT64_MAX)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_download_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_download_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);

  CURLcode rc = curl_easy_perform(c);
  result.bytes = ex.written;
  if (ex.headers_done && !(ex.code >= 300 && ex.code < 400)) result.status = static_cast<int>(ex.code);
  if (rc == CURLE_OK && (ex.code < 200 || ex.code >= 300)) ex.bad_status = true;  // an empty error answer
  if (ex.bad_status) {
    result.error = "HTTP status " + status_text(static_cast<int>(ex.code), result.reason);
  } else if (rc == CURLE_OK) {
    return result;
  } else if (ex.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    result.error = "download is larger than " + std::to_string(*opts.max_bytes) + " bytes";
  } else if (ex.write_errno != 0) {
    result.error = "cannot write the download: " + std::string(std::strerror(ex.write_errno));
  } else if (ex.stalled) {
    result.error = "download stalled: nothing received for " + std::to_string(opts.stall_limit.count()) + " ms";
  } else {
    result.error = rq.failure_text(rc);
  }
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
