#pragma once
// The two HTTP requests of the installation (registry dist-tags, runtime archive): one blocking GET
// through libcurl that tells a failure before the response head from one while reading the body.
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cnui::commands {

struct HttpResponse {
  long status = 0;
  std::string status_text;  // "404 Not Found": the code and its reason phrase
  std::string body;
};

struct HttpFailure {
  bool head_received = false;  // false: sending failed or no head arrived; true: the body read failed
  std::string text;
};

// Blocking: call it on the blocking pool. `limit` bounds the whole exchange, body included.
std::variant<HttpResponse, HttpFailure> http_get(const std::string& url, const std::vector<std::string>& headers,
                                                 std::optional<std::chrono::milliseconds> limit);

// "404 Not Found"; the reason phrase comes from the status line, else the standard one.
std::string http_status_text(long status, std::string_view reason_from_line);

}  // namespace cnui::commands
