/*
 * Turns a page's JSON message into a command name with arguments, routes it to a plug-in or an
 * application command, and renders the reply as JSON text.
 */
#include "app/page_call.hpp"

#include <fmt/format.h>

namespace cnui {

Result<PageCall> read_page_call(json& call) {
  auto cmd = JsonFields(call).string("cmd");
  if (!cmd) return std::move(cmd).take_error();
  // Moves the arguments out of `call`, which the caller should not read for them again. Missing
  // arguments become an empty object.
  json args = call.contains("args") ? std::move(call["args"]) : json::object();
  return PageCall{std::move(cmd).value(), std::move(args)};
}

// The variant starts as an error only as a placeholder; index 0 holds JSON, 1 ready-made JSON text
// and 2 an error.
Reply::Reply(Result<json> r) : v_(std::in_place_index<2>, Error{}) {
  if (r) v_.emplace<0>(std::move(r).value());
  else v_.emplace<2>(r.take_error());
}

Reply::Reply(Result<JsonText> r) : v_(std::in_place_index<2>, Error{}) {
  if (r) v_.emplace<1>(std::move(r).value());
  else v_.emplace<2>(r.take_error());
}

Reply::~Reply() {
  if (auto* value = std::get_if<json>(&v_)) wipe_json_strings(*value);
}

SecretBuffer answer_text(const Reply& reply) {
  SecretBuffer text;
  append(text, "{");
  reply.write_member([&text](std::string_view piece) { append(text, piece); });
  append(text, "}");
  return text;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool is_plugin_call(std::string_view name) { return name.starts_with("plugin:"); }

void route_page_call(PageCallTargets& targets, PageCall call, Responder respond) {
  if (is_plugin_call(call.cmd)) {
    targets.call_plugin(call.cmd, call.args, std::move(respond));
  } else if (!targets.call_command(call.cmd, std::move(call.args), respond)) {
    respond(err(command_not_found(call.cmd)));
  }
}

}  // namespace cnui
