#pragma once
// The one JSON reader for everything that comes from outside: a key given twice is an error,
// unknown keys are skipped by the record readers, missing or mistyped keys fail with a reason.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/result.hpp"
#include "support/secret.hpp"

namespace cnui {

// `json` keeps members in the order they were written: records cross to the page with their keys in
// the documented order. `ordered_json` is the same type, named where the order is the point.
using json = nlohmann::ordered_json;
using ordered_json = nlohmann::ordered_json;

Result<json> parse_json_strict(std::string_view text);

// The same reader for documents where only some keys must not repeat: a key of `unique` given twice
// in the top-level object is an error; any other repeated key keeps its last value.
Result<json> parse_json_unique_keys(std::string_view text, std::span<const std::string_view> unique);

// The JSON library's message without its "[json.exception.<kind>.<id>] " prefix.
std::string json_exception_text(const nlohmann::json::exception& e);

// The value, or null when there is none: how every record writes its optional fields.
template <class T>
json json_or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// One field of a record as written: optional fields as null when empty, everything else as the JSON
// library converts it.
template <class T>
ordered_json json_field(const T& v) {
  return ordered_json(v);
}
template <class T>
ordered_json json_field(const std::optional<T>& v) {
  return json_or_null(v);
}

// Bytes of the text as a JSON string, quotes included (exact for valid UTF-8).
std::size_t json_escaped_size(std::string_view text);

// Every string value in the value overwritten with zeros, for values that may hold a secret; the
// structure and the keys stay.
void wipe_json_strings(json& v);

// The value as compact JSON text (invalid UTF-8 replaced) appended to `out`, with no copy of it left
// behind in memory the writer used: for answers that may hold a secret.
void dump_json_wiped(SecretBuffer& out, const json& v);

// A short description of a JSON value's kind for error texts: "a string", "null", "an integer `5`"...
std::string describe_json(const json& v);

// Fills a record's members from reads made in the record's order: the first failure is kept and
// later reads are ignored, so a record reports its first bad field.
class RecordReader {
 public:
  template <class M, class V>
  RecordReader& operator()(M& member, Result<V> r) {
    if (first_.ok() && !r) first_ = r.take_error();
    else if (first_.ok()) member = std::move(*r);
    return *this;
  }
  template <class T>
  Result<T> finish(T record) {
    if (!first_) return first_.take_error();
    return record;
  }

 private:
  Status first_ = ok_status();
};

// JSON text written straight from where its data is kept, for answers too large to build as a
// value first; the same bytes the writer gives for the same value.
struct JsonText {
  std::string text;
};

// Appends the text as a JSON string, byte for byte what the JSON writer gives for it (no escapes
// beyond the writer's, invalid UTF-8 replaced as the writer does).
void append_json_string(std::string& out, std::string_view text);
// The same for text already known to be valid UTF-8 (not checked again).
void append_valid_json_string(std::string& out, std::string_view utf8);

// The texts as a JSON array, written straight from where they are kept.
template <class Texts>
JsonText json_array_text(const Texts& texts) {
  std::size_t size = 2;
  for (std::string_view t : texts) size += json_escaped_size(t) + 1;
  JsonText out;
  out.text.reserve(size);
  out.text += '[';
  bool first = true;
  for (std::string_view t : texts) {
    if (!first) out.text += ',';
    first = false;
    append_json_string(out.text, t);
  }
  out.text += ']';
  return out;
}

// Reads named members of one JSON object with readable failure reasons.
class JsonFields {
 public:
  explicit JsonFields(const json& obj) : obj_(obj) {}

  bool is_object() const { return obj_.is_object(); }
  const json* find(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;  // null or absent: none
  Result<std::vector<std::string>> strings(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<double>> optional_number(std::string_view key) const;
  // Absent: empty; null is mistyped.
  Result<std::string> string_or_empty(std::string_view key) const;
  // A u64 that must also fit 32 bits (a wider one is an invalid value, not a mistype).
  Result<std::uint32_t> unsigned_integer32(std::string_view key) const;
  // A u64 where "-0", which reads as a signed zero, counts as 0.
  Result<std::uint64_t> non_negative_integer(std::string_view key) const;
  Result<std::optional<std::int32_t>> optional_integer32(std::string_view key) const;  // null or absent: none
  // An object of numbers; absent: empty.
  Result<std::map<std::string, double>> number_map(std::string_view key) const;

  static std::string missing(std::string_view key);

 private:
  const json& obj_;
};

// The error for a document that should have been the object of record `name`.
Error not_a_record(const json& v, std::string_view name);

// Reads a record declared with CNUI_JSON_RECORD from a parsed value: an object, its fields in the
// declared order, the first failure kept, unknown keys skipped.
template <class T>
Result<T> read_record(const json& v) {
  return read_json_record(v, std::type_identity<T>{});
}

// The same from text through the strict reader.
template <class T>
Result<T> parse_record_strict(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return doc.take_error();
  return read_record<T>(*doc);
}

// The keys of a record declared with CNUI_JSON_RECORD, in the declared order.
template <class T>
std::span<const std::string_view> record_keys() {
  return json_record_keys(std::type_identity<T>{});
}

}  // namespace cnui

// Declares a record's writer after the record, in the record's namespace: one entry per member,
// `(member, "key")`, in the order the keys are written into an ordered object, so the page receives
// them in that order. Gives the library's `to_json(j, record)` (so a record converts like any value)
// and `to_json(record)`. The library's own type macros write into its unordered type only.
// The object's room is made for every key first: growing it would copy the members written so far
// (a record may hold a secret, an exported key) and free the old copies unwiped.
#define CNUI_JSON_WRITE_FIELD(member, key, ...) nlohmann_json_j[key] = ::cnui::json_field(nlohmann_json_t.member);
#define CNUI_JSON_WRITE_ENTRY(entry) CNUI_JSON_WRITE_FIELD entry
#define CNUI_JSON_COUNT_ENTRY(entry) +1
#define CNUI_JSON_WRITER(Type, ...)                                                         \
  inline void to_json(::cnui::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) { \
    nlohmann_json_j = ::cnui::ordered_json::object();                                       \
    nlohmann_json_j.get_ref<::cnui::ordered_json::object_t&>().reserve(                     \
        0 NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(CNUI_JSON_COUNT_ENTRY, __VA_ARGS__)));   \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(CNUI_JSON_WRITE_ENTRY, __VA_ARGS__))           \
  }                                                                                         \
  inline ::cnui::ordered_json to_json(const Type& record) {                                 \
    ::cnui::ordered_json out;                                                               \
    to_json(out, record);                                                                   \
    return out;                                                                             \
  }

// A record that is both written and read: one entry per member, `(member, "key", kind)`, where
// kind names the JsonFields reading of the key (string, optional_number...). Gives the writer
// above, the reader behind `read_record<Type>` and the key list behind `record_keys<Type>`.
#define CNUI_JSON_READ_FIELD(member, key, kind) nlohmann_json_read(nlohmann_json_t.member, nlohmann_json_f.kind(key));
#define CNUI_JSON_READ_ENTRY(entry) CNUI_JSON_READ_FIELD entry
#define CNUI_JSON_KEY_FIELD(member, key, kind) key,
#define CNUI_JSON_KEY_ENTRY(entry) CNUI_JSON_KEY_FIELD entry
#define CNUI_JSON_RECORD(Type, ...)                                                                             \
  CNUI_JSON_WRITER(Type, __VA_ARGS__)                                                                           \
  inline ::cnui::Result<Type> read_json_record(const ::cnui::json& nlohmann_json_j, std::type_identity<Type>) { \
    if (!nlohmann_json_j.is_object()) return ::cnui::not_a_record(nlohmann_json_j, #Type);                      \
    ::cnui::JsonFields nlohmann_json_f(nlohmann_json_j);                                                        \
    ::cnui::RecordReader nlohmann_json_read;                                                                    \
    Type nlohmann_json_t;                                                                                       \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(CNUI_JSON_READ_ENTRY, __VA_ARGS__))                                \
    return nlohmann_json_read.finish(std::move(nlohmann_json_t));                                               \
  }                                                                                                             \
  inline std::span<const std::string_view> json_record_keys(std::type_identity<Type>) {                         \
    static constexpr std::string_view keys[] = {                                                                \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(CNUI_JSON_KEY_ENTRY, __VA_ARGS__))};                           \
    return keys;                                                                                                \
  }
