// The one record type of the service and its writers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tq {

// Records keep their keys in insertion order: files and answers depend on it.
using Json = nlohmann::ordered_json;

// One line, ", " between items and ": " after keys, non-ASCII unescaped.
// Used for HTTP bodies, event lines and log lines.
std::string dump_line(const Json& value);

// One line like dump_line, but every non-ASCII character escaped as \uXXXX
// (the chat request body).
std::string dump_line_ascii(const Json& value);

// Two-space indentation, non-ASCII unescaped: the form of every JSON file.
std::string dump_pretty(const Json& value);

// Parses text; null on any error (never throws). `max_depth` bounds nesting so
// hostile input cannot exhaust the stack.
Json parse_json_or_null(std::string_view text, int max_depth = 512);

// "Any value where text is expected": null, "", 0 and false give "",
// strings themselves, numbers and booleans their ordinary text form,
// arrays and objects their one-line JSON form.
std::string text_of(const Json& value);

// The member `key` of a record, or null when `record` is not an object or
// lacks the key: degenerate records read as empty instead of throwing.
const Json& json_field(const Json& record, std::string_view key);
// A null value that lives for the whole program.
const Json& json_null();

// A double in its shortest exact form with ".0" on whole values (1.0, 0.25).
std::string format_double(double value);

// Rounds to three decimals, halves to even as the decimal value of the double decides.
double round3(double value);

}  // namespace tq
