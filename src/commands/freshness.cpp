/*
 * Decides whether the installed node CLI should be upgraded. check_cli_freshness runs the CLI with
 * --version, picks the version out of its stdout, asks the npm registry for the "latest" tag and
 * gives both to decide_cli_freshness together with the UI's minimum version. A local failure ends
 * as Undecided before the registry is asked. A registry failure is passed on as text, because the
 * minimum version alone can still call for an upgrade.
 */
#include "commands/freshness.hpp"

#include <signal.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "commands/locators.hpp"
#include "support/build_config.hpp"
#include "support/http.hpp"
#include "support/process.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace cnui::commands {

namespace {

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// parts are views into s and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// An empty part is not a number, which is what makes is_semver refuse "1..2".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An unsigned 64-bit decimal with an optional leading "+"; none when the part is anything else.
std::optional<std::uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic wraps silently. With v =
    // 1844674407370955161, d = 5 gives the largest 64-bit value and passes, while d = 6 is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Slots without a number stay 0, so "1.2" gives {1, 2, 0}; whatever follows the third number is
// ignored.
std::array<std::uint64_t, 3> version_triple(std::string_view text) {
  std::array<std::uint64_t, 3> t{0, 0, 0};
  std::size_t n = 0;
  for (auto part : split(text, '.')) {
    if (n == 3) break;
    if (auto v = read_u64(part)) t[n++] = *v;
  }
  return t;
}

}  // namespace

// An empty variable counts as unset. Trailing slashes are cut because npm_dist_tags_path starts
// with one.
std::string npm_registry_url() {
  std::string url = build::kDefaultNpmRegistryUrl;
  if (auto v = env_text("CORVANTIS_NPM_REGISTRY_URL"); v && !v->empty()) url = *v;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string node_run_path(const fs::path& node) {
  if (node.has_parent_path()) return path_text_lossy(node.parent_path()) + ":" + augmented_path();
  return augmented_path();
}

// Exactly three all-digit parts are accepted, so "v1.2.3" and "1.2.3-beta" both fail.
bool is_semver(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.size() != 3) return false;
  for (auto p : parts)
    if (!all_digits(p)) return false;
  return true;
}

std::optional<std::string> extract_semver_line(std::string_view output) {
  std::optional<std::string> found;
  for (std::string_view line : split_line_views(output)) {
    std::string candidate = trim_unicode(strip_ansi(line));
    // A later match replaces an earlier one, so the last version line wins over any printed before
    // it.
    if (is_semver(candidate)) found = std::move(candidate);
  }
  return found;
}

// Arrays compare number by number from the left: {1, 9, 9} is below {1, 10, 0}, although as text
// "1.10.0" sorts first.
bool semver_lt(std::string_view a, std::string_view b) { return version_triple(a) < version_triple(b); }

CliFreshness decide_cli_freshness(std::string_view installed, std::optional<std::string> latest,
                                  std::optional<std::string> registry_error, std::string_view floor) {
  if (!is_semver(installed))
    return Undecided{"installed CLI reported malformed semver: " + quote_for_diagnostic(installed)};
  if (!is_semver(floor))
    return Undecided{"UI floor (MIN_NODE_CLI_VERSION) is malformed: " + quote_for_diagnostic(floor)};
  if (semver_lt(installed, floor)) {
    // The target is not allowed below the floor: installed 1.2.0, floor 1.4.0 and latest 1.3.0
    // give 1.4.0, while latest 1.5.0 gives 1.5.0.
    std::string target = latest && !semver_lt(*latest, floor) ? *latest : std::string(floor);
    return Upgrade{std::string(installed), std::move(target)};
  }
  if (latest) {
    if (semver_lt(installed, *latest)) return Upgrade{std::string(installed), *latest};
    return UpToDate{std::string(installed)};
  }
  // Reached only when the installed version meets the floor and there is no latest version to
  // compare it with.
  return Undecided{registry_error.value_or("npm registry unreachable")};
}

// The scope's '@' stays as it is; the rest of the name goes through the escaping as one component.
std::string npm_dist_tags_path(std::string_view package) {
  std::string_view scope_mark = package.starts_with('@') ? "@" : "";
  return "/-/package/" + std::string(scope_mark) + http::escape_component(package.substr(scope_mark.size())) +
         "/dist-tags";
}

Task<Result<std::string>> fetch_npm_latest_within(std::chrono::milliseconds limit) {
  std::string url = npm_registry_url() + npm_dist_tags_path(kCliPackage);
  http::GetOptions opts;
  opts.total_limit = limit;
  opts.headers = {"Accept: application/json"};
  auto r = co_await http::get(url, opts);
  // The status decides before the body: an error answer cut short is still that answer.
  if (r.status && (*r.status < 200 || *r.status > 299))
    co_return err("npm registry returned status " + http::status_text(*r.status));
  if (r.error) {
    // An error beside a good status means the registry did answer, so the body is blamed and not
    // the request.
    if (r.status) co_return err("npm registry response was not JSON: " + *r.error);
    co_return err("npm registry request failed: " + *r.error);
  }
  // Only a second "latest" makes the document unreadable: no other key is read.
  static constexpr std::string_view kRead[] = {"latest"};
  auto doc = parse_json_unique_keys(r.body, kRead);
  if (!doc) co_return err("npm registry response was not JSON: " + doc.error());
  if (!doc->is_object())
    co_return err("npm registry response was not JSON: invalid type: " + describe_json(*doc) + ", expected a map");
  auto latest = JsonFields(*doc).optional_string("latest");
  if (!latest) co_return err("npm registry response was not JSON: " + latest.error());
  if (!*latest || trim_unicode(**latest).empty()) co_return err("npm registry response had no `latest` dist-tag");
  co_return std::move(**latest);
}

Task<Result<std::string>> fetch_npm_latest() { co_return co_await fetch_npm_latest_within(std::chrono::seconds(5)); }

// Failures come back as Undecided with a reason, so the caller gets a CliFreshness and no separate
// error to unwrap.
Task<CliFreshness> check_cli_freshness(std::string package_root, FreshnessLimits limits) {
  std::optional<fs::path> node = locate_node_binary();
  if (!node) {
    std::error_code ec;
    fs::path bundled = bundled_node_bin_path();
    if (fs::exists(bundled, ec)) node = bundled;
  }
  if (!node) co_return Undecided{"node binary not found"};

  std::error_code ec;
  fs::path root(package_root);
  // With ec given, a failed lookup does not throw and counts as absent, which leaves
  // dist/index.js.
  fs::path entry = fs::exists(root / "dist/bootstrap.js", ec) ? root / "dist/bootstrap.js" : root / "dist/index.js";

  SpawnOptions opts;
  opts.program = node->string();
  opts.args = {entry.string(), "--version"};
  opts.env_set = {{"PATH", node_run_path(*node)}};

  RunLimits run_limits;
  run_limits.deadline = limits.probe;  // a probe that hangs is ended, and collected later
  auto probe = co_await run(std::move(opts), std::move(run_limits));
  if (!probe) {
    switch (probe.kind()) {
      case ErrorKind::Spawn:
        co_return Undecided{"failed to spawn --version probe: " + probe.error()};
      case ErrorKind::TimedOut:
        co_return Undecided{fmt::format("--version probe timed out after {}s",
                                        std::chrono::duration_cast<std::chrono::seconds>(limits.probe).count())};
      default:
        co_return Undecided{"failed to join --version task: " + probe.error()};
    }
  }
  const Output& out = *probe;
  if (!out.status.success())
    co_return Undecided{out.status.code ? fmt::format("--version exit Some({})", *out.status.code)
                                        : std::string("--version exit None")};
  std::string text = decode_utf8_lossy(out.out);
  auto installed = extract_semver_line(text);
  if (!installed) co_return Undecided{"could not parse --version stdout: " + std::string(first_chars(text, 200))};

  auto latest = co_await fetch_npm_latest_within(limits.registry);
  if (latest) co_return decide_cli_freshness(*installed, std::move(*latest), std::nullopt, MIN_NODE_CLI_VERSION);
  co_return decide_cli_freshness(*installed, std::nullopt, latest.error(), MIN_NODE_CLI_VERSION);
}

}  // namespace cnui::commands
