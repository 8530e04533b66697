#pragma once
// The native log's set-up.
#include <cstddef>
#include <string>

#include "core/app_handle.hpp"

namespace cnui {

// The logging plug-in's backend: standard output twice (when `with_stdout`) and a rotating file in
// the application's log folder, "<file_stem>.log", which also receives every diagnostic with its
// level. At `kLogFileMaxBytes` the file becomes "<file_stem>.1.log", replacing the older one.
inline constexpr std::size_t kLogFileMaxBytes = 40 * 1024;
inline constexpr std::size_t kLogFileBackups = 1;
void init_logging(const AppPaths& paths, const std::string& file_stem, bool with_stdout);

}  // namespace cnui
