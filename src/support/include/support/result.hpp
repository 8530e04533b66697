#pragma once
// A value or an error: the convention of every command body and routine. The error's text is what
// the page reads; its kind lets a caller tell a time-out or a refusal from other failures without
// parsing the text.
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace cnui {

enum class ErrorKind {
  Failed,    // anything without a kind of its own
  TimedOut,  // a limit ran out before the work ended
  Spawn,     // a child could not be started
  Io,        // reading or writing a file, pipe or socket
  Parse,     // text from outside that does not read as expected
  Refused,   // a request the application declines (bad arguments, not allowed)
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Failed;
};

inline Error err(std::string text, ErrorKind kind = ErrorKind::Failed) { return Error{std::move(text), kind}; }

struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorKind kind() const { return std::get<1>(v_).kind; }
  Error take_error() { return std::get<1>(std::move(v_)); }

  // f(T) -> Result<U>: runs on a value, passes an error on.
  template <class F>
  auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
    if (!ok()) return take_error();
    return std::forward<F>(f)(std::move(*this).value());
  }
  // f(T) -> U: maps a value, passes an error on.
  template <class F>
  auto transform(F&& f) && -> Result<std::invoke_result_t<F, T&&>> {
    if (!ok()) return take_error();
    return std::forward<F>(f)(std::move(*this).value());
  }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

// All values together, or the first error in argument order (whatever order they were computed in).
template <class... Ts>
Result<std::tuple<Ts...>> all_of(Result<Ts>... rs) {
  Error first;
  bool failed = false;
  [[maybe_unused]] auto keep = [&](auto& r) {
    if (!failed && !r) {
      first = r.take_error();
      failed = true;
    }
  };
  (keep(rs), ...);
  if (failed) return first;
  return std::tuple<Ts...>(std::move(rs).value()...);
}

}  // namespace cnui
