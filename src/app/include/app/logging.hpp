#pragma once
// The native log's set-up.
#include <string>

#include "core/app_handle.hpp"

namespace cnui {

// The logging plug-in's backend: standard output twice (when `with_stdout`) and a rotating file in
// the application's log folder.
void init_logging(const AppPaths& paths, const std::string& file_stem, bool with_stdout);

}  // namespace cnui
