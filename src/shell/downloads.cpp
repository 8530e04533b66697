/*
 * Gives each download that a web context starts a destination in the user's download folder. The
 * context's signal hooks two handlers to the new download: one finds and creates the folder,
 * cleans the suggested name and probes for a free one, the other logs a failure. When no path can
 * be had, the download is cancelled. The path helpers keep no state and know nothing of WebKit.
 */
#include "shell/downloads.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <system_error>

#include "app/glib_handles.hpp"
#include "support/diag.hpp"

namespace cnui {

namespace fs = std::filesystem;

fs::path user_download_dir() {
  // GLib reads the desktop's user-dirs.dirs; it has no entry on a machine that never ran xdg-user-dirs.
  if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); configured && *configured)
    return configured;
  // A relative value would depend on the process's working directory, so it falls through to the
  // home folder.
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && fs::path(env).is_absolute()) return env;
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
  // "../../a.txt" becomes "a.txt"; "dir/" becomes empty and ends as "download".
  if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the range test;
    // as unsigned they are kept.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) name += c;
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::optional<fs::path> unused_download_path(const fs::path& dir, std::string_view name) {
  std::string file = safe_download_name(name);
  auto dot = file.find_last_of('.');
  if (dot == 0) dot = std::string::npos;  // a leading dot starts a hidden name, not an extension
  // Without a dot, npos makes the stem the whole name. "a.tar.gz" splits into "a.tar" and ".gz",
  // so its next candidate is "a.tar (1).gz".
  std::string stem = file.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  for (int n = 0; n < 10000; ++n) {
    fs::path candidate = dir / (n == 0 ? file : stem + " (" + std::to_string(n) + ")" + ext);
    std::error_code ec;
    // A dangling link counts as taken: the download must not be written through it.
    if (!fs::exists(fs::symlink_status(candidate, ec))) {
      // An unreadable status also reads as "does not exist", so ec tells a free name from a failed
      // check.
      if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
      return candidate;
    }
  }
  return std::nullopt;
}

namespace {

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  fs::path dir = user_download_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto target = ec ? std::nullopt : unused_download_path(dir, suggested ? suggested : "");
  if (!target) {
    diag::error(diag::kApp, "download refused: no free file name in {}{}{}", dir.string(), ec ? ": " : "",
                ec ? ec.message() : "");
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(target->c_str(), nullptr, nullptr));
  // Another process may take the name after the check above; the download then fails instead of
  // replacing that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  const gchar* dest = webkit_download_get_destination(download);
  diag::error(diag::kApp, "download to {} failed: {}", dest ? dest : "(none)",
              error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

void route_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace cnui
