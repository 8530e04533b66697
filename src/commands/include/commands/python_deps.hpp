#pragma once
// The Python tools the node needs, installed by the command-line program's "install-deps" with its
// progress relayed to the page.
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

inline constexpr std::string_view kInstallProgressMarker = "[INSTALL_PROGRESS] ";

struct PythonInstallProgress {
  std::string phase;
  std::string status;
  std::string message;
};

CNUI_JSON_RECORD(PythonInstallProgress, (phase, "phase", string), (status, "status", string),
                 (message, "message", string))

// The JSON object after the marker: three required strings, unknown keys ignored, a key given
// twice or anything after the object refused.
Result<PythonInstallProgress> parse_python_install_progress(std::string_view text);

}  // namespace cnui::commands
