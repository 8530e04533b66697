#pragma once
// The one route of the page's calls, the same for the window and the headless bridge: a name that
// starts with "plugin:" goes to the plug-ins, any other to the commands.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
  Reply(Result<JsonText> r);
  // An answer may carry a secret (an exported key): its strings are wiped when it is dropped.
  ~Reply();
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = default;
  Reply& operator=(const Reply&) = default;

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
    // Written through storage that is wiped as it grows and when dropped, from the value itself:
    // no copy of it is made. Room for a small answer up front spares the growth's copies.
    SecretBuffer text;
    text.reserve(kSmallAnswer);
    if (ok()) {
      append(text, "\"ok\":");
      dump_json_wiped(text, std::get<0>(v_));
    } else {
      append(text, "\"error\":");
      json e = error();
      dump_json_wiped(text, e);
      wipe_json_strings(e);
    }
    write(std::string_view(text.data(), text.size()));
  }

 private:
  static constexpr std::size_t kSmallAnswer = 256;
  std::variant<json, JsonText, Error> v_;
};

// The answer as one JSON object, {"ok":RESULT} or {"error":TEXT}, in storage that is wiped as it
// grows and when dropped.
SecretBuffer answer_text(const Reply& reply);

// Called exactly once with a call's answer; may be called on any thread (the front end hops to its
// own main thread).
using Responder = std::function<void(Reply)>;

struct PageCall {
  std::string cmd;
  json args;  // {} when the call names none
};

// Takes the name ("cmd", a text) and the arguments ("args") out of a call object; error: the reason.
Result<PageCall> read_page_call(json& call);

// The text a front end answers with when neither plug-ins nor commands know a name.
std::string command_not_found(std::string_view name);

// Where calls go: the plug-ins and the dispatcher (`AppCalls`), or a test's own.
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
