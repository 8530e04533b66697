#include "support/strict_json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/utf8.hpp"

namespace cnui {

namespace {
// Nesting allowed in a document. Copying a value recurses once per level (the ordered object copies
// its members when it grows), so an unbounded depth overflows the stack; nothing we read comes
// near this.
constexpr int kMaxDepth = 128;

// Characters of a malformed text quoted in a parse error at most: the token being read may be a
// whole string, a pass phrase among them.
constexpr std::size_t kExcerptChars = 16;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The last few characters of `token`, whole: a multi-byte character left incomplete at the end
// (the reader stopped inside it) is dropped, other broken bytes become U+FFFD, and a longer text
// keeps only its end after "...".
std::string short_excerpt(std::string_view token) {
  std::size_t tail = token.size();
  std::size_t back = 0;
  while (back < 3 && back < tail && is_continuation(static_cast<unsigned char>(token[tail - 1 - back]))) ++back;
  if (back < tail) {
    auto lead = static_cast<unsigned char>(token[tail - 1 - back]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC0 && lead < 0xF8 && back + 1 < need) tail -= back + 1;
  }
  std::string text = decode_utf8_lossy(token.substr(0, tail));
  std::size_t start = text.size();
  for (std::size_t n = 0; start > 0 && n < kExcerptChars; ++n) {
    --start;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  }
  return start == 0 ? text : "..." + text.substr(start);
}

// nlohmann's message quotes the token it was reading: "...; last read: 'TOKEN'", possibly followed
// by "; expected NAME" with one of its fixed token names. The token is replaced by a short excerpt;
// when the shape is not recognised it is left out.
std::string without_long_excerpt(const std::string& msg) {
  static constexpr std::string_view kLastRead = "; last read: '";
  static const char* const kExpected[] = {"true literal",
                                          "false literal",
                                          "null literal",
                                          "string literal",
                                          "number literal",
                                          "'['",
                                          "'{'",
                                          "']'",
                                          "'}'",
                                          "':'",
                                          "','",
                                          "<parse error>",
                                          "end of input",
                                          "'[', '{', or a literal",
                                          "unknown token",
                                          "<uninitialized>"};
  std::size_t at = msg.find(kLastRead);
  if (at == std::string::npos) return msg;
  std::size_t start = at + kLastRead.size();
  std::size_t end = std::string::npos;
  std::string suffix;
  for (const char* name : kExpected) {
    std::string tail = std::string("'; expected ") + name;
    if (msg.size() >= start + tail.size() && msg.compare(msg.size() - tail.size(), tail.size(), tail) == 0) {
      end = msg.size() - tail.size();
      suffix = tail.substr(1);
      break;
    }
  }
  if (end == std::string::npos && msg.size() > start && msg.back() == '\'') end = msg.size() - 1;
  if (end == std::string::npos) return msg.substr(0, at);
  return msg.substr(0, start) + short_excerpt(std::string_view(msg).substr(start, end - start)) + "'" + suffix;
}

std::string readable(const json::exception& e) { return without_long_excerpt(json_exception_text(e)); }

// The reader takes a NUL byte for the end of the text and would ignore whatever follows it. A raw
// NUL is never valid JSON (inside a string it must be escaped), so it is refused wherever it is.
std::optional<std::string> nul_error(std::string_view text) {
  std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t line_start = text.rfind('\n', at);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) +
         ": syntax error - unexpected NUL byte";
}
}  // namespace

std::string json_exception_text(const nlohmann::json::exception& e) {
  std::string msg = e.what();
  if (auto p = msg.find("] "); p != std::string::npos) msg.erase(0, p + 2);
  return msg;
}

namespace {

// Builds the value as the library's own DOM reader does, and refuses, before the value is stored, a
// key the object already holds (when `unique(depth, key)` says it may not repeat; depth 1 is the
// top-level object) and a container nested too deep. The object itself tells a repeat: looking a
// key up is what storing it costs anyway, so no set of seen keys is kept.
template <class Unique>
class StrictDom {
 public:
  StrictDom(json& root, const Unique& unique) : root_(root), unique_(unique) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(v); }
  bool binary(json::binary_t& v) { return put(std::move(v)); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    auto& members = open_.back()->get_ref<json::object_t&>();
    std::size_t before = members.size();
    element_ = &members[k];
    if (members.size() == before && unique_(static_cast<int>(open_.size()), k))
      return refuse("duplicate field `" + k + "`");
    return true;
  }

  // A syntax error, or e.g. a number out of range such as 1e400.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    if (!error_) error_ = readable(e);
    return false;
  }

  std::optional<std::string> take_error() { return std::move(error_); }

 private:
  bool refuse(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool open(json::value_t kind) {
    if (open_.size() >= kMaxDepth) return refuse("nested more than " + std::to_string(kMaxDepth) + " levels deep");
    open_.push_back(store(json(kind)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  template <class V>
  bool put(V&& v) {
    store(json(std::forward<V>(v)));
    return true;
  }

  // Where the value goes: the root, the end of the open array, or the member its key made. The
  // stack's pointers stay valid: a container only grows while it is the innermost open one.
  json* store(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *element_ = std::move(v);
    return element_;
  }

  json& root_;
  const Unique& unique_;
  std::vector<json*> open_;
  json* element_ = nullptr;
  std::optional<std::string> error_;
};

template <class Unique>
Result<json> parse_checked(std::string_view text, const Unique& unique) {
  if (auto e = nul_error(text)) return err(std::move(*e));
  // The text may carry a pass phrase: the parser's token buffers, the copies its objects make of
  // their members as they grow and an error's quote of the text are wiped when they are freed.
  WipeFreedBlocks wipe;
  json root;
  StrictDom<Unique> dom(root, unique);
  try {
    if (json::sax_parse(text.begin(), text.end(), &dom, nlohmann::detail::input_format_t::json, /*strict=*/true,
                        /*ignore_comments=*/false))
      return root;
  } catch (const json::exception& e) {
    return err(readable(e));
  }
  if (auto e = dom.take_error()) return err(std::move(*e));
  return err("parse error: the reader stopped without a reason");
}

}  // namespace

Result<json> parse_json_strict(std::string_view text) {
  return parse_checked(text, [](int, const std::string&) { return true; });
}

Result<json> parse_json_unique_keys(std::string_view text, std::span<const std::string_view> unique) {
  return parse_checked(text, [unique](int depth, const std::string& key) {
    return depth == 1 && std::find(unique.begin(), unique.end(), key) != unique.end();
  });
}

std::size_t json_escaped_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') size += 1;
    else if (c < 0x20) size += 5;  // \u00XX
  }
  return size;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Rare: the writer's own replacement of broken sequences.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  append_valid_json_string(out, text);
}

namespace {

// The first byte at or after `p` that the writer escapes (below 0x20, a quote or a backslash), or
// `end`.
const char* next_json_special(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time; a byte below 0x20 is one whose unsigned minimum with 0x1f is itself.
  const __m128i below = _mm_set1_epi8(0x1f), quotes = _mm_set1_epi8('"'), slashes = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v),
                               _mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, slashes)));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  // Eight bytes at a time; the high bit of a lane is set when its byte needs an escape.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t control = (w - kOnes * 0x20) & ~w;
    std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
    std::uint64_t special = control | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
    if ((special & kHigh) != 0) break;
  }
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') return p;
  }
  return end;
}

}  // namespace

void append_valid_json_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  out += '"';
  for (;;) {
    const char* special = next_json_special(p, end);
    out.append(p, special);
    if (special == end) break;
    auto c = static_cast<unsigned char>(*special);
    p = special + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out += '"';
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

namespace {
Error type_error(const json& v, std::string_view expected) {
  return err("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}
}  // namespace

std::string JsonFields::missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

const json* JsonFields::find(std::string_view key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &*it;
}

Result<std::string> JsonFields::string(std::string_view key) const {
  const json* v = find(key);
  if (!v) return err(missing(key));
  if (!v->is_string()) return type_error(*v, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> JsonFields::optional_string(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return type_error(*v, "a string or null");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::vector<std::string>> JsonFields::strings(std::string_view key) const {
  const json* v = find(key);
  if (!v) return err(missing(key));
  if (!v->is_array()) return type_error(*v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return type_error(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<bool> JsonFields::boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v) return err(missing(key));
  if (!v->is_boolean()) return type_error(*v, "a boolean");
  return v->get<bool>();
}

Result<std::optional<bool>> JsonFields::optional_boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return type_error(*v, "a boolean or null");
  return std::optional<bool>{v->get<bool>()};
}

Result<std::int64_t> JsonFields::integer(std::string_view key) const {
  const json* v = find(key);
  if (!v) return err(missing(key));
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return err("invalid value: " + describe_json(*v) + ", expected i64");
    return static_cast<std::int64_t>(u);
  }
  if (!v->is_number_integer()) return type_error(*v, "i64");
  return v->get<std::int64_t>();
}

Result<std::uint64_t> JsonFields::unsigned_integer(std::string_view key) const {
  const json* v = find(key);
  if (!v) return err(missing(key));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) return err("invalid value: " + describe_json(*v) + ", expected u64");
  return type_error(*v, "u64");
}

Result<double> JsonFields::number(std::string_view key) const {
  const json* v = find(key);
  if (!v) return err(missing(key));
  if (!v->is_number()) return type_error(*v, "f64");
  return v->get<double>();
}

Result<std::optional<double>> JsonFields::optional_number(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return type_error(*v, "f64 or null");
  return std::optional<double>{v->get<double>()};
}

Result<std::string> JsonFields::string_or_empty(std::string_view key) const {
  if (!find(key)) return std::string();
  return string(key);
}

Result<std::uint32_t> JsonFields::unsigned_integer32(std::string_view key) const {
  auto u = unsigned_integer(key);
  if (!u) return u.take_error();
  if (*u > UINT32_MAX) return err("invalid value: " + describe_json(*find(key)) + ", expected u32");
  return static_cast<std::uint32_t>(*u);
}

Result<std::uint64_t> JsonFields::non_negative_integer(std::string_view key) const {
  const json* v = find(key);
  if (v && v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() == 0) return std::uint64_t{0};
  return unsigned_integer(key);
}

Result<std::optional<std::int32_t>> JsonFields::optional_integer32(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::int32_t>{};
  if (!v->is_number_integer()) return type_error(*v, "i32");
  bool fits = v->is_number_unsigned() ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                                      : v->get<std::int64_t>() >= INT32_MIN && v->get<std::int64_t>() <= INT32_MAX;
  if (!fits) return err("invalid value: " + describe_json(*v) + ", expected i32");
  return std::optional<std::int32_t>{static_cast<std::int32_t>(v->get<std::int64_t>())};
}

Result<std::map<std::string, double>> JsonFields::number_map(std::string_view key) const {
  std::map<std::string, double> out;
  const json* v = find(key);
  if (!v) return out;
  if (!v->is_object()) return type_error(*v, "a map");
  for (const auto& [name, value] : v->items()) {
    if (!value.is_number()) return type_error(value, "f64");
    out[name] = value.get<double>();
  }
  return out;
}

Error not_a_record(const json& v, std::string_view name) { return type_error(v, "struct " + std::string(name)); }

void wipe_json_strings(json& v) {
  if (v.is_string()) wipe_string(v.get_ref<std::string&>());
  else if (v.is_structured())
    for (auto& item : v) wipe_json_strings(item);
}

void dump_json_wiped(SecretBuffer& out, const json& v) {
  using Serializer = nlohmann::detail::serializer<json>;
  // The writer escapes strings through a buffer inside itself: it lives in storage of ours that is
  // wiped once it is done.
  alignas(Serializer) unsigned char storage[sizeof(Serializer)];
  auto* writer =
      new (storage) Serializer(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace);
  try {
    writer->dump(v, false, false, 0);
  } catch (...) {
    writer->~Serializer();
    wipe_secret_bytes(storage, sizeof storage);
    throw;
  }
  writer->~Serializer();
  wipe_secret_bytes(storage, sizeof storage);
}

}  // namespace cnui
