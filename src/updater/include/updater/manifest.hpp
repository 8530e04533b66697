#pragma once
// The update manifest: which version the newest release is and where each platform's signed
// archive lies.
//
//   {"version": "0.9.0", "notes": "...", "pub_date": "2026-12-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace cnui::updater {

// An update the manifest offers to this installation.
struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the archive
  std::string signature;  // base64 of the minisign signature file
};

// The answer of the check as the page reads it: version, current version, body (the notes), date;
// the archive's address and signature stay here.
CNUI_JSON_WRITER(AvailableUpdate, (version, "version"), (current_version, "currentVersion"), (notes, "body"),
                 (pub_date, "date"))

// Reads a manifest with the strict reader and decides. None when its version is not strictly newer
// than `current_version`; an error when the document is malformed, a field is missing or mistyped,
// the version is not a semantic version, or a newer version names no archive for `platform`.
Result<std::optional<AvailableUpdate>> evaluate_manifest(std::string_view text, std::string_view current_version,
                                                         std::string_view platform);

}  // namespace cnui::updater
