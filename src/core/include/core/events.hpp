#pragma once
// The events the native side sends the page, named once; the page's call module names the same.
#include <array>
#include <cstddef>
#include <string_view>

namespace cnui::events {

inline constexpr char kNodeLog[] = "node-log";
inline constexpr char kInstallProgress[] = "install-progress";
inline constexpr char kPythonInstallProgress[] = "python-install-progress";
inline constexpr char kSelfUpdateRestarted[] = "node-self-update-restarted";
inline constexpr char kSelfUpdateRestartFailed[] = "node-self-update-restart-failed";

inline constexpr std::array<std::string_view, 5> kAll = {kNodeLog, kInstallProgress, kPythonInstallProgress,
                                                         kSelfUpdateRestarted, kSelfUpdateRestartFailed};

// The page keeps the newest this many "node-log" lines; a delivery never carries more.
inline constexpr std::size_t kPageLogLines = 2000;

}  // namespace cnui::events
