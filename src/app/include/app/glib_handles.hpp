#pragma once
// Owning handles for GLib objects: the release runs on every path out of a scope.
#include <glib-object.h>

#include <memory>

namespace cnui {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<char, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace cnui
