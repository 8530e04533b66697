#pragma once
// A small HTTP client on libcurl: one GET with a time limit over the whole exchange, its body kept
// in memory or streamed (into a file, with a size cap and a stall limit).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/runtime.hpp"

namespace cnui::http {

struct GetOptions {
  // Connect, request, headers and body together; none: no limit.
  std::optional<std::chrono::milliseconds> total_limit = std::chrono::milliseconds(5000);
  // A larger body fails rather than filling memory; none: no cap.
  std::optional<std::size_t> max_body = 8 * 1024 * 1024;
  // A transfer during which no byte arrives for this long ends with an error; none: no limit.
  std::optional<std::chrono::milliseconds> stall_limit;
  // Connecting alone; none: only the other limits apply.
  std::optional<std::chrono::milliseconds> connect_limit;
  std::vector<std::string> headers;  // "Name: value"
  // When set, the body goes here chunk by chunk instead of into `GetResult::body`; an error text
  // returned ends the transfer with that error. Only a 2xx answer's body is handed over: an error
  // page ends the transfer, with its status kept for the caller to judge.
  std::function<std::optional<std::string>(std::string_view chunk)> body_sink;
};

struct GetResult {
  // Set once the final response's status line and headers have arrived, even when reading the
  // body failed afterwards.
  std::optional<int> status;
  std::string body;
  // The client's description of a failure (connection, TLS, time limit, body too large...).
  std::optional<std::string> error;
};

// Blocks the calling thread for up to the limit; coroutines use `get`.
GetResult get_blocking(const std::string& url, const GetOptions& opts = {});

// Runs the request on the blocking pool, so no runtime worker waits on the network.
Task<GetResult> get(std::string url, GetOptions opts = {});

struct DownloadOptions {
  std::chrono::milliseconds connect_limit = std::chrono::seconds(30);
  // The transfer fails when no byte arrives for this long; the whole download has no limit.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
  // A larger body fails; none: no cap.
  std::optional<std::uint64_t> max_bytes;
  // Called on the downloading thread as bytes arrive: received so far, and the announced size.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  std::vector<std::string> headers;  // "Name: value"
};

struct DownloadResult {
  std::optional<int> status;  // the final response's status, once its headers have arrived
  std::uint64_t bytes = 0;    // body bytes written to the file
  // Set on any failure: connection, stall, size cap, a status other than 2xx (whose body is not
  // written), or a failed write to the file.
  std::optional<std::string> error;
};

// Streams the body of a GET into the open file `fd` (written from its current offset). Blocks the
// calling thread; the caller owns the file and removes it on failure.
DownloadResult download_to_fd(const std::string& url, int fd, const DownloadOptions& opts);

// The standard reason phrase of a status code ("Service Unavailable" for 503), empty when the
// code has none. A server's own phrase is never used: it is free text of the server's choosing.
std::string_view reason_phrase(int status);

// "404 Not Found": the code with its standard reason phrase, else the bare code.
std::string status_text(int status);

// The text with every byte but ASCII letters, digits and "-._~" written as %XX, so that it stands
// as one segment of a URL path.
std::string escape_component(std::string_view text);

}  // namespace cnui::http
