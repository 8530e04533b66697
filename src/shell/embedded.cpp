/*
 * Turns a request path into one of the page's files: the query or fragment is cut off, the
 * embedded table is searched for an exact match, and the match is decompressed into memory, with a
 * content type chosen by its extension. Nothing is cached, so each call decompresses again.
 */
#include "shell/embedded.hpp"

#include <brotli/decode.h>

namespace cnui {

std::string content_type_for(std::string_view path) {
  // The length test comes first: on a shorter path the subtraction would wrap and substr would
  // throw.
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<PageAsset> load_page_asset(std::string_view path) {
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& f : embedded_files()) {
    if (path != f.path) continue;
    std::string out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t avail_in = f.size;
    const uint8_t* next_in = f.data;
    BrotliDecoderResult r;
    do {
      uint8_t buf[16384];
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // The decoder had the whole file from the start, so a request for more input means truncated
    // data and fails here too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return PageAsset{std::move(out), content_type_for(path)};
  }
  return std::nullopt;
}

}  // namespace cnui
