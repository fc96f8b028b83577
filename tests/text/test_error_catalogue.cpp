/*
 * Pins the exact JSON text of error bodies and the one-pass filling of {name} placeholders in
 * templates.
 */
#include "text/error_catalogue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(ErrorCatalogue, BodiesKeepTheirKeyOrder) {
  EXPECT_EQ(tq::error_body(tq::errors::PAYLOAD_TOO_LARGE).dump(),
            R"({"ok":false,"error":"payload_too_large","message":"Pyyntö on liian suuri."})");
  // An error without a message of its own leaves the key out instead of sending an empty one.
  EXPECT_EQ(tq::error_body(tq::errors::BAD_REQUEST).dump(), R"({"ok":false,"error":"bad_request"})");
}

TEST(ErrorCatalogue, FillTemplateReplacesOnlyNamedPlaceholders) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"({a}) ja ({b}).", "(1.2.2026) ja ({x})."},  // a value is inserted as it is, not filled again
      {"{unknown} jää", "{unknown} jää"},          {"avoin {a", "avoin {a"}, {"", ""}, {"{a}{a}", "1.2.20261.2.2026"},
  };
  for (const Case& c : cases) {
    // Both {a} are filled, while an unknown name or an unclosed brace stays as written.
    EXPECT_EQ(tq::fill_template(c.text, {{"a", "1.2.2026"}, {"b", "{x}"}}), c.expected) << c.text;
  }
}

}  // namespace
