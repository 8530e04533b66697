#pragma once
// A small HTTP client on libcurl: one GET with a time limit over the whole exchange.
#include <chrono>
#include <cstddef>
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
  std::vector<std::string> headers;  // "Name: value"
};

struct GetResult {
  // Set once the final response's status line and headers have arrived, even when reading the
  // body failed afterwards.
  std::optional<int> status;
  std::string reason;  // the reason phrase of the final status line, as the server wrote it
  std::string body;
  // The client's description of a failure (connection, TLS, time limit, body too large...).
  std::optional<std::string> error;
};

// Blocks the calling thread for up to the limit; coroutines use `get`.
GetResult get_blocking(const std::string& url, const GetOptions& opts = {});

// Runs the request on the blocking pool, so no runtime worker waits on the network.
Task<GetResult> get(std::string url, GetOptions opts = {});

// The standard reason phrase of a status code ("Service Unavailable" for 503), empty when the
// code has none.
std::string_view reason_phrase(int status);

// "404 Not Found": the code with the server's reason phrase, else the standard one, else bare.
std::string status_text(int status, std::string_view server_reason);

}  // namespace cnui::http
