#pragma once
// The page's files, stored Brotli-compressed in the executable and served decompressed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cnui {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-<hash>.js", ...
  const unsigned char* data;
  std::size_t size;
};

const std::vector<EmbeddedFile>& embedded_files();

struct PageAsset {
  std::string body;
  std::string content_type;
};

// Looks a request path up ("/" means "/index.html"); none for an unknown path.
std::optional<PageAsset> load_page_asset(std::string_view path);

std::string content_type_for(std::string_view path);

}  // namespace cnui
