/*
 * Answers the page's questions about the operating system, taking the variable facts from uname
 * and the fixed ones from constants.
 */
#include <sys/utsname.h>

#include "detail/plugin_factories.hpp"

namespace cnui::plugins {

namespace {

class OsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  bool invoke(std::string_view cmd, const json&, Responder& respond) override {
    // Zeroed first, so the text fields are empty strings if uname fails. "version" answers the
    // kernel release, not its build text.
    struct utsname u {};
    ::uname(&u);
    if (cmd == "platform") respond(json("linux"));
    else if (cmd == "arch") respond(json(u.machine));
    else if (cmd == "version") respond(json(u.release));
    else if (cmd == "family") respond(json("unix"));
    else if (cmd == "hostname") respond(json(u.nodename));
    else return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace cnui::plugins
