/*
 * Turns the text of an update manifest into one of three answers: an error, no update, or an
 * `AvailableUpdate` ready for `download_and_install`. The top-level fields are checked first, then
 * the two versions are compared, and the platform's entry is read last. A manifest without this
 * platform is therefore an error only when its version is newer than the current one.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "updater/semver.hpp"

namespace cnui::updater {

Result<std::optional<AvailableUpdate>> evaluate_manifest(std::string_view text, std::string_view current_version,
                                                         std::string_view platform) {
  auto bad = [](std::string why) { return err("update manifest: " + why); };
  // A missing key names itself; a mistyped one is named here.
  auto field = [](const JsonFields& f, std::string_view key, const std::string& why) {
    return f.find(key) ? fmt::format("`{}`: {}", key, why) : why;
  };
  auto doc = parse_json_strict(text);
  if (!doc) return bad("not valid JSON: " + doc.error());
  JsonFields top(*doc);
  if (!top.is_object()) return bad("expected a JSON object, found " + describe_json(*doc));
  auto version = top.string("version");
  if (!version) return bad(field(top, "version", version.error()));
  auto notes = top.optional_string("notes");
  if (!notes) return bad(field(top, "notes", notes.error()));
  auto pub_date = top.optional_string("pub_date");
  if (!pub_date) return bad(field(top, "pub_date", pub_date.error()));
  const json* platforms = top.find("platforms");
  if (!platforms) return bad(JsonFields::missing("platforms"));
  if (!platforms->is_object()) return bad("`platforms` must be an object, found " + describe_json(*platforms));

  auto offered = parse_semver(*version);
  if (!offered) return bad(offered.error());
  auto current = parse_semver(current_version);
  // Without the "update manifest:" prefix, because the text at fault is the caller's own version.
  if (!current) return err("this application's version " + current.error());
  // An empty optional is a success, not an error. Build metadata does not count, so 0.9.0+2 is not
  // offered to 0.9.0+1.
  if (compare(*offered, *current) <= 0) return std::optional<AvailableUpdate>{};

  JsonFields all(*platforms);
  const json* entry = all.find(platform);
  if (!entry) return bad(fmt::format("version {} has no archive for this platform ({})", *version, platform));
  JsonFields fields(*entry);
  if (!fields.is_object())
    return bad(fmt::format("`platforms.{}` must be an object, found {}", platform, describe_json(*entry)));
  auto url = fields.string("url");
  if (!url) return bad(fmt::format("platforms.{}: {}", platform, field(fields, "url", url.error())));
  auto signature = fields.string("signature");
  if (!signature) return bad(fmt::format("platforms.{}: {}", platform, field(fields, "signature", signature.error())));
  // The signature's content is not judged here; `download_and_install` decodes and parses it
  // before it fetches the archive.
  if (url->empty()) return bad(fmt::format("platforms.{}: `url` is empty", platform));

  AvailableUpdate u;
  u.version = *version;
  u.current_version = std::string(current_version);
  // The star unwraps the `Result`; what moves is the inner optional, so absent notes stay absent.
  u.notes = std::move(*notes);
  u.pub_date = std::move(*pub_date);
  u.url = std::move(*url);
  u.signature = std::move(*signature);
  return std::optional<AvailableUpdate>(std::move(u));
}

}  // namespace cnui::updater
