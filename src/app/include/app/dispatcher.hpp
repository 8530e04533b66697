#pragma once
// Maps the page's command names to their bodies. Never touches the window toolkit.
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_handle.hpp"
#include "support/result.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui {

// A command's answer as a front end receives it: a JSON value, JSON text written straight from its
// source (answers too large to build as a value first), or an error text.
class Reply {
 public:
  Reply(json value) : v_(std::move(value)) {}
  Reply(JsonText text) : v_(std::move(text)) {}
  Reply(Error e) : v_(std::move(e)) {}
  Reply(Result<json> r);

  bool ok() const { return v_.index() != 2; }
  const std::string& error() const { return std::get<2>(v_).text; }

  // The member that carries the answer in a front end's answer object, `"ok":VALUE` or
  // `"error":TEXT`, handed to `write` in pieces so that a large answer is never copied whole.
  template <class Write>
  void write_member(Write&& write) const {
    if (auto* t = std::get_if<JsonText>(&v_)) {
      write(std::string_view("\"ok\":"));
      write(std::string_view(t->text));
      return;
    }
    std::string text = ok() ? "\"ok\":" : "\"error\":";
    json_dump_to(text, ok() ? std::get<0>(v_) : json(error()));
    write(std::string_view(text));
    wipe_string(text);
  }

 private:
  static void json_dump_to(std::string& out, const json& v);
  std::variant<json, JsonText, Error> v_;
};

// Called exactly once with the command's answer; may be called on any thread (the front end hops
// to its own main thread).
using Responder = std::function<void(Reply)>;

// The 20 names the page may call, in table order.
const std::vector<std::string_view>& command_names();

// The text a front end answers with when `dispatch` reports a call as unhandled.
std::string command_not_found(std::string_view name);

// Handles one page call. False when the name is not a command (nothing runs); otherwise the answer
// arrives through `respond`, at once for `coordinator_url`, else from a task on the runtime.
bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond);

}  // namespace cnui
