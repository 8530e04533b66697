/*
 * Checks how failures travel through `Result`: along a chain of steps, out of several results
 * joined at once, and out of a record read field by field, where the first failure is the one that
 * counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace {

using cnui::ErrorKind;
using cnui::Result;

// Accepts digits only, so an empty text or a sign becomes an error of kind `Parse` before
// `std::stoi` could throw on it.
Result<int> parse_int(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    return cnui::err("not a number: " + s, ErrorKind::Parse);
  return std::stoi(s);
}

TEST(Result, AndThenAndTransformPassTheFirstErrorOnWithItsKind) {
  auto twice = [](int v) { return v * 2; };
  auto positive = [](int v) -> Result<int> {
    if (v == 0) return cnui::err("zero", ErrorKind::Refused);
    return v;
  };
  Result<int> ok = parse_int("21").and_then(positive).transform(twice);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);

  // `x1` already fails in `parse_int`, so `positive` and `twice` get no value and the text and
  // kind arrive unchanged.
  Result<int> bad = parse_int("x1").and_then(positive).transform(twice);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a number: x1");
  EXPECT_EQ(bad.kind(), ErrorKind::Parse);

  // `0` parses, then `positive` refuses it, so the kind comes from the second step.
  Result<int> zero = parse_int("0").and_then(positive).transform(twice);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.kind(), ErrorKind::Refused);
  EXPECT_EQ(cnui::err("plain").kind, ErrorKind::Failed);
}

TEST(Result, AllOfKeepsTheFirstErrorInArgumentOrder) {
  auto all = cnui::all_of(parse_int("1"), parse_int("2"), Result<std::string>("three"));
  ASSERT_TRUE(all);
  EXPECT_EQ(std::get<2>(*all), "three");
  // Two arguments fail; the one further left decides.
  auto two_bad = cnui::all_of(parse_int("1"), parse_int("b"), parse_int("c"));
  ASSERT_FALSE(two_bad);
  EXPECT_EQ(two_bad.error(), "not a number: b");
}

TEST(RecordReader, TheFirstBadFieldIsTheRecordsError) {
  struct Rec {
    std::string name;
    double size = 0;
    bool on = false;
  };
  auto read = [](const char* text) {
    auto j = cnui::parse_json_strict(text);
    cnui::JsonFields f(*j);
    Rec r;
    cnui::RecordReader reader;
    reader(r.name, f.string("name"));
    reader(r.size, f.number("size"));
    reader(r.on, f.boolean("on"));
    return reader.finish(std::move(r));
  };
  auto good = read(R"({"name":"a","size":2.5,"on":true})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->name, "a");
  EXPECT_EQ(good->size, 2.5);
  EXPECT_TRUE(good->on);
  // Both `size` and `on` are wrong. `size` is handed to the reader first, so the error quotes its
  // value.
  auto bad = read(R"({"name":"a","size":"big","on":"yes"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("\"big\""), std::string::npos) << bad.error();
}

}  // namespace
