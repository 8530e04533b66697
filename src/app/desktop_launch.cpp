/*
 * Opens an address through GIO and reports failure as error text.
 */
#include <gio/gio.h>

#include "app/glib_handles.hpp"
#include "app/plugins.hpp"

namespace cnui {

Status launch_default_handler(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    // Frees the GError on return, once `msg` holds its text.
    GErrorPtr e(raw);
    std::string msg = e ? e->message : "no handler";
    return err("failed to open " + uri + ": " + msg);
  }
  return ok_status();
}

}  // namespace cnui
