#pragma once
// The one route of the page's calls, the same for the window and the headless bridge: a name that
// starts with "plugin:" goes to the plug-ins, any other to the commands.
#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace cnui {

// Called exactly once with a call's answer; may be called on any thread (the front end hops to its
// own main thread).
using Responder = std::function<void(Result<json>)>;

struct PageCall {
  std::string cmd;
  json args;  // {} when the call names none
};

// Takes the name ("cmd", a text) and the arguments ("args") out of a call object; error: the reason.
Result<PageCall> read_page_call(json& call);

// The text a front end answers with when neither plug-ins nor commands know a name.
std::string command_not_found(std::string_view name);

// Where calls go; app implements it over the plug-ins and the dispatcher.
class PageCallTargets {
 public:
  virtual ~PageCallTargets() = default;
  virtual void call_plugin(std::string_view name, const json& args, Responder respond) = 0;
  // False when the name is not a command: nothing ran and `respond` was not called.
  virtual bool call_command(std::string_view name, json args, Responder respond) = 0;
};

bool is_plugin_call(std::string_view name);

// Sends one call on; `respond` is called exactly once.
void route_page_call(PageCallTargets& targets, PageCall call, Responder respond);

}  // namespace cnui
