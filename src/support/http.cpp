/*
 * Fetches URLs over HTTP with libcurl, either into memory or straight into an open file
 * descriptor. One blocking routine sets up and runs each transfer; the download to a descriptor
 * calls it with a body sink, and the coroutine version runs it through `run_blocking`. While a
 * transfer runs, libcurl's callbacks record what they see in one `Exchange` on the caller's stack,
 * and the routine reads it afterwards to turn a bare libcurl failure into a specific error text.
 * The helpers at the end word status codes and percent-encode text for URLs.
 */
#include "support/http.hpp"
#include "support/build_config.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace cnui::http {

namespace {

const std::string& user_agent() {
  static const std::string ua = std::string("corvantis-node-ui/") + build::kVersion;
  return ua;
}

// Goes before the first handle is created. Threads arriving together wait in call_once until the
// one initialisation has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, shared by the callbacks and `get_blocking`. It holds plain pointers into
// that call's frame, which is enough because curl_easy_perform returns only after the last
// callback.
struct Exchange {
  GetResult* result = nullptr;
  const GetOptions* opts = nullptr;
  // True once the blank line ending a final response's headers has been seen; a later status line
  // clears it again, while `code` keeps the previous answer's value.
  bool headers_done = false;
  long code = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool stalled = false;
  std::optional<std::string> sink_error;
  // Starts at construction, so time spent resolving and connecting counts towards the stall limit
  // too.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  CURL* curl = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim one or a followed redirect).
    ex->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers (100 Continue...) are followed by the real one.
    if (code >= 200) {
      ex->headers_done = true;
      ex->code = code;
    }
  }
  // Any other count would make curl abort the transfer.
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->last_byte = std::chrono::steady_clock::now();
  std::size_t len = size * n;
  // The limit is inclusive and a chunk that crosses it is dropped whole: with a limit of 100 and
  // 80 bytes received, 20 more pass, but 30 more stop the transfer and none of those 30 are kept.
  if (ex->opts->max_body && ex->received + len > *ex->opts->max_body) {
    ex->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  ex->received += len;
  if (ex->opts->body_sink) {
    // The refusal leaves no error text here; the caller still learns the status, since the headers
    // were complete before the body began.
    if (ex->code < 200 || ex->code >= 300) return 0;  // an error page is not the body asked for
    if (auto e = ex->opts->body_sink(std::string_view(data, len))) {
      ex->sink_error = std::move(e);
      return 0;
    }
    return len;
  }
  ex->result->body.append(data, len);
  return len;
}

// Called about once a second even while nothing arrives, which is what the stall limit needs.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->opts->stall_limit && std::chrono::steady_clock::now() - ex->last_byte > *ex->opts->stall_limit) {
    ex->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Whole seconds are given as seconds: 30000 ms reads "30 s", while 1500 ms stays "1500 ms".
std::string stall_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return "no data received for " + std::to_string(ms / 1000) + " s";
  return "no data received for " + std::to_string(ms) + " ms";
}

}  // namespace

// Any HTTP answer that arrives completely counts as success here, so a 404 gives a status and a
// body but no error. When the transfer breaks off, `error` is set and `body` keeps whatever had
// arrived.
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
  ex.opts = &opts;
  ex.curl = curl.get();
  // Starts empty, so a zero first byte afterwards means curl left no detailed message and the
  // generic text for the code is used.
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
  // curl allocates this string, hence the curl_free once it has been compared; curl_free accepts
  // null when the lookup failed.
  char* scheme = nullptr;
  bool secure = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr &&
                std::string_view(scheme) == "https";
  curl_free(scheme);
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Only web schemes: a URL from the environment must never reach files or other protocols. What
  // began over https never continues over plain http.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // An eleventh redirect fails the transfer, and as the last answer was then a 3xx, no status is
  // reported.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // curl reads 0 as no time limit at all, so a limit of 0 ms is raised to 1 ms to expire at once.
  // The connect limit below is clamped likewise, as 0 there selects curl's own default.
  if (opts.total_limit)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(opts.total_limit->count(), 1)));
  if (opts.connect_limit)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(opts.connect_limit->count(), 1)));
  curl_slist* header_list = nullptr;
  // curl keeps only a pointer to this list, so its owner below must stay alive until the transfer
  // is over.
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
  if (opts.stall_limit) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    // curl leaves progress calls off by default; without this the stall check would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // The causes noted by the callbacks come first, because curl itself reports them only as a
    // write error or an aborted callback.
    if (ex.too_large) result.error = "response body is larger than " + std::to_string(*opts.max_body) + " bytes";
    else if (ex.sink_error) result.error = std::move(ex.sink_error);
    else if (ex.stalled) result.error = stall_text(*opts.stall_limit);
    else if (secure && rc == CURLE_UNSUPPORTED_PROTOCOL && ex.code >= 300 && ex.code < 400)
      result.error = "refused a redirect from https to a plain http address";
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

// `fd` is written from its current position and stays open for the caller. After a failure, bytes
// already written remain in it.
DownloadResult download_to_fd(const std::string& url, int fd, const DownloadOptions& opts) {
  DownloadResult result;
  int write_errno = 0;
  std::optional<std::uint64_t> total;
  GetOptions g;
  // A large file may take as long as it needs while data keeps coming; only the stall and connect
  // limits bound the time.
  g.total_limit = std::nullopt;
  g.stall_limit = opts.stall_limit;
  g.connect_limit = opts.connect_limit;
  g.headers = opts.headers;
  if (opts.max_bytes) g.max_body = static_cast<std::size_t>(*opts.max_bytes);
  else g.max_body = std::nullopt;
  g.body_sink = [&](std::string_view chunk) -> std::optional<std::string> {
    // A write may take only part of the chunk: if 6000 of 10000 bytes go out, the next round
    // offers the remaining 4000.
    for (std::size_t off = 0; off < chunk.size();) {
      ssize_t w = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes sets no errno, so it is reported as EIO instead of looping forever.
      if (w <= 0) {
        write_errno = w < 0 ? errno : EIO;
        return "cannot write the download: " + std::string(std::strerror(write_errno));
      }
      off += static_cast<std::size_t>(w);
    }
    // Counted only when the whole chunk is written, so after a failed write `fd` may hold more
    // than `bytes` says.
    result.bytes += chunk.size();
    if (opts.on_progress) opts.on_progress(result.bytes, total);
    return std::nullopt;
  };
  GetResult r = get_blocking(url, g);
  result.status = r.status;
  // The status is judged before the error: for a 404 page the sink is refused and curl reports a
  // write error, but the text given is "HTTP status 404 Not Found". An error after a 2xx answer
  // keeps its own text.
  if (r.status && (*r.status < 200 || *r.status >= 300)) {
    result.error = "HTTP status " + status_text(*r.status);
  } else if (r.error) {
    result.error = std::move(r.error);
  }
  return result;
}

// Both parameters are taken by value so they live in the coroutine's frame. The lambda refers to
// them there, and both stay valid while the coroutine is suspended at the co_await.
Task<GetResult> get(std::string url, GetOptions opts) {
  auto request = [&url, &opts] { return get_blocking(url, opts); };
  GetResult r = co_await run_blocking(request);
  co_return r;
}

// The views point at string literals and never expire. A code outside the table gives an empty
// view, which `status_text` relies on.
std::string_view reason_phrase(int status) {
  // RFC 9110, RFC 6585 and RFC 7725 (451).
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// 404 gives "404 Not Found"; a code without a known phrase, such as 599, gives just "599".
std::string status_text(int status) {
  std::string_view reason = reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

// Percent-encodes everything but letters, digits and "-._~", so "a b/c" becomes "a%20b%2Fc".
// Slashes are encoded too: pass one path segment or query value, not a whole URL.
std::string escape_component(std::string_view text) {
  // The handle is not needed (ignored since libcurl 7.82); libcurl fails only for want of memory
  // or on a text longer than an int counts.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to escape");
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (!escaped) throw std::bad_alloc();
  // Frees curl's buffer on leaving, after the returned string has been copied from it, and also if
  // that copy throws.
  std::unique_ptr<char, decltype(&curl_free)> owned(escaped, &curl_free);
  return escaped;
}

}  // namespace cnui::http
