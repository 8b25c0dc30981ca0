#pragma once
// The strict JSON reading rules shared by the signed release metadata and the pointer files:
// nlohmann-json underneath, plus what it lacks (a byte-order mark is refused, at most 64 levels).
// No comments, no trailing commas, only white space after the value, the last duplicate key counts.
// Failures: JsonError (malformed text), WrongType, MissingKey, FormatError, with the messages the
// user sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::json {

using Value = nlohmann::json;

inline constexpr int kMaxDepth = 64;

// The whole document is checked before any value is looked at.
Value Parse(std::string_view bytes);

// The member `key` of an object: WrongType when `object` is not an object, MissingKey when absent.
const Value& Get(const Value& object, std::string_view key);
// The member, or nullptr when absent (WrongType when `object` is not an object).
const Value* Find(const Value& object, std::string_view key);
// A string with its escapes resolved; a JSON null reads as absent; anything else is WrongType.
std::optional<std::wstring> String(const Value& value);
// A JSON number whose whole text is an integer within int64; a fraction, an exponent or a value out
// of range is FormatError; a value that is not a number (null included) is WrongType.
std::int64_t Integer(const Value& value);
// The elements of an array; WrongType for anything else (null included).
const Value::array_t& Array(const Value& value);
// An element by index: a failure without kind when the index is out of range.
const Value& At(const Value::array_t& array, std::size_t index);

// "The requested operation requires an element of type '{0}', but the target element has type '{1}'."
[[noreturn]] void ThrowWrongType(const wchar_t* expected, const Value& found);

}  // namespace quorvel::json
