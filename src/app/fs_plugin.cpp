/*
 * Answers two file queries from the page, whether a path exists and what a file contains, each on
 * the calling thread before `invoke` returns.
 */
#include <filesystem>
#include <fstream>

#include "detail/plugin_factories.hpp"

namespace cnui::plugins {

namespace {

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd == "exists") {
      auto p = string_arg(args, "path");
      // The comma answers with the error, then returns true: false would mean the command is
      // unknown.
      if (!p) return respond(std::move(p).take_error()), true;
      std::error_code ec;
      // With `ec` a failed lookup does not throw and reads as false.
      respond(json(std::filesystem::exists(*p, ec)));
      return true;
    }
    if (cmd == "read_text_file") {
      auto p = string_arg(args, "path");
      if (!p) return respond(std::move(p).take_error()), true;
      std::ifstream in(*p, std::ios::binary);
      if (!in) return respond(err("failed to open file " + *p)), true;
      respond(json(std::string((std::istreambuf_iterator<char>(in)), {})));
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace cnui::plugins
