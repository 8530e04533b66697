// Prints the native side's half of the page contract as JSON: each command in table order with its
// argument keys and how each is read, the events the page may hear, and the number of log lines
// the page keeps. `check_page_contract.sh` compares it with the page's call module.
#include <cstdio>

#include "app/dispatcher.hpp"
#include "core/events.hpp"

namespace {

// The page module's words for how an argument is read.
const char* kind(const cnui::ArgSpec& a) {
  switch (a.type) {
    case cnui::ArgType::Text:
      return a.secret ? "secret" : "text";
    case cnui::ArgType::TextOrNull:
      return a.secret ? "secret?" : "text?";
    case cnui::ArgType::Texts:
      break;
  }
  return "texts";
}

}  // namespace

int main() {
  using cnui::json;
  json commands = json::array();
  for (const cnui::Command& c : cnui::command_table()) {
    json args = json::array();
    for (const cnui::ArgSpec& a : c.args) args.push_back({{"key", std::string(a.key)}, {"kind", kind(a)}});
    commands.push_back({{"name", std::string(c.name)}, {"args", std::move(args)}});
  }
  json events = json::array();
  for (std::string_view e : cnui::events::kAll) events.push_back(std::string(e));
  json out = {
      {"commands", std::move(commands)}, {"events", std::move(events)}, {"pageLogLines", cnui::events::kPageLogLines}};
  std::puts(out.dump(2).c_str());
  return 0;
}
