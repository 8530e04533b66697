/*
 * Parses semantic versions strictly and ranks them. `parse_semver` peels the text from the right,
 * build metadata first, then the pre-release, then the three numbers, and refuses any part that
 * breaks the grammar. `compare` relies on that strictness: it ranks numeric identifiers by their
 * text, which works because leading zeros were refused.
 */
#include "updater/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace cnui::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap: with 1844674407370955161 read so far, a
    // 5 still fits in 64 bits and a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    // Empty parts are kept, and an empty text gives one empty part, so "1..3" and "1.2.3-" are
    // refused by the checks on each part.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&](std::string_view why) { return err(fmt::format("`{}` is not a semantic version: {}", text, why)); };
  std::string_view rest = text;
  SemVer v;
  // Build metadata goes first because it may hold a dash: in "1.2.3+a-b" there is no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto id : split_dots(build))
      if (!is_identifier(id)) return bad("bad build metadata");
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first dash splits, later ones belong to the identifier: "1.2.3-rc-1" has the single
  // identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(id)) return bad("bad pre-release identifier");
      if (is_digits(id) && id.size() > 1 && id.front() == '0') return bad("leading zero in a pre-release number");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return bad("expected MAJOR.MINOR.PATCH");
  if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) || !parse_number(core[2], v.patch))
    return bad("each of MAJOR, MINOR and PATCH must be a number without leading zeros");
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Equal length without leading zeros compares like the numbers; longer is larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // Numbers are compared as text and so have no size limit: "10" beats "9" by length, "12"
      // beats "10" by its digits.
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below any other kind, so 1.0.0-1 comes before 1.0.0-rc.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list wins: rc.1 ranks above rc.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace cnui::updater
