// One line of kiv's --json output: a flat JSON object written field by field, with the schema
// version and the command first, so that a script reads every line the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli {

// The version of the --json lines' schema; it grows when a field changes meaning or goes.
constexpr int kJsonSchema = 1;

class JsonLine {
 public:
  // {"schema":1,"command":COMMAND,"type":TYPE
  JsonLine(std::string_view command, std::string_view type);

  JsonLine& Str(std::string_view key, std::string_view value);
  JsonLine& Int(std::string_view key, int64_t value);
  JsonLine& UInt(std::string_view key, uint64_t value);
  JsonLine& Num(std::string_view key, double value);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Null(std::string_view key);
  JsonLine& Strs(std::string_view key, const std::vector<std::string>& values);
  // A value already in JSON (an array of objects, say).
  JsonLine& Raw(std::string_view key, std::string_view json);
  // Whether a field of that name was added.
  bool Has(std::string_view key) const;

  // The object, closed, without a line end.
  std::string Text() const;

 private:
  JsonLine& Key(std::string_view key);
  std::string text_;
  std::vector<std::string> keys_;
};

// A JSON string literal: quotes, backslashes and control characters escaped, valid UTF-8 kept,
// and each byte that is not valid UTF-8 written as U+FFFD, so that a path with a stray byte still
// makes a line every JSON reader accepts.
std::string JsonString(std::string_view text);

// A JSON array of values already in JSON (objects, say).
std::string JsonArray(const std::vector<std::string>& values);

// A JSON object of string fields from key/value pairs, for array elements.
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace kiv::cli
