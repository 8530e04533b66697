#pragma once
// Semantic versions (2.0.0): strict parsing and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace cnui::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
  std::string build;             // ignored by precedence
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; no leading "v", no leading zeros in numbers.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then identifier by identifier
// (numeric below alphanumeric, numbers by value, the rest by ASCII order, the longer list above).
// Build metadata never counts.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace cnui::updater
