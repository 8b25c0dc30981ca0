#include "core/Json.h"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "core/Failure.h"
#include "core/Text.h"

namespace quorvel::json {
namespace {

const wchar_t* KindOf(const Value& value) {
  switch (value.type()) {
    case Value::value_t::object: return L"Object";
    case Value::value_t::array: return L"Array";
    case Value::value_t::string: return L"String";
    case Value::value_t::boolean: return value.get<bool>() ? L"True" : L"False";
    case Value::value_t::null: return L"Null";
    case Value::value_t::discarded: return L"Undefined";
    default: return L"Number";
  }
}

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

bool IsNumberCharacter(char c) noexcept {
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The length of the JSON number at the start of `text`, 0 when none starts there.
std::size_t NumberLength(std::string_view text) noexcept {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at - start;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return 0;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) return 0;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return 0;
  }
  return at;
}

// nlohmann-json refuses a well-formed number beyond the range of a double (1e400, or an integer of
// hundreds of digits) as malformed text. Such a number can only ever be refused as no 64-bit integer,
// so the parser gets a zero of the same length that is still no integer ("0e000"): the document's
// other values and the positions of any fault stay as they were.
void MakeFinite(std::string& text, std::size_t at, std::size_t length) {
  if (text[at] == '-') {
    ++at;
    --length;
  }
  if (length < 3) return;  // never so: every number out of range is longer
  text.replace(at, length, "0e" + std::string(length - 2, '0'));
}

// What nlohmann-json lacks, found by one scan of the text outside its strings: the depth limit (it has
// none of its own), and numbers it cannot hold. Malformed text that the scan misreads is refused by
// the parser all the same.
struct Scan {
  bool too_deep = false;
  std::vector<std::pair<std::size_t, std::size_t>> huge_numbers;  // offset and length
};

Scan ScanOutsideStrings(std::string_view bytes) {
  Scan scan;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        scan.too_deep = true;
        return scan;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (IsNumberCharacter(c)) {
      std::size_t run = 1;
      while (i + run < bytes.size() && IsNumberCharacter(bytes[i + run])) ++run;
      const std::string_view token = bytes.substr(i, run);
      double value = 0;
      if (NumberLength(token) == run &&
          std::from_chars(token.data(), token.data() + run, value).ec == std::errc::result_out_of_range)
        scan.huge_numbers.emplace_back(i, run);
      i += run - 1;
    }
  }
  return scan;
}

std::wstring ParserMessage(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return Utf8ToWide(text);
}

}  // namespace

Value Parse(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    Fail(Kind::JsonError, L"'0xEF' is an invalid start of a value: a byte-order mark is not allowed. Line 1, byte 0.");
  // nlohmann-json takes a NUL byte for the end of the input and would ignore whatever follows it; a NUL
  // is never valid JSON text, so it is refused wherever it stands.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
    Fail(Kind::JsonError,
         L"'0x00' is invalid within a JSON document: a NUL byte is not allowed. Byte " + std::to_wstring(nul) + L".");
  const Scan scan = ScanOutsideStrings(bytes);
  if (scan.too_deep)
    Fail(Kind::JsonError, L"The maximum configured depth of " + std::to_wstring(kMaxDepth) + L" has been exceeded.");
  std::string finite;
  if (!scan.huge_numbers.empty()) {
    finite.assign(bytes);
    for (const auto& [at, length] : scan.huge_numbers) MakeFinite(finite, at, length);
    bytes = finite;
  }
  try {
    return Value::parse(bytes.begin(), bytes.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    Fail(Kind::JsonError, ParserMessage(error));
  }
}

void ThrowWrongType(const wchar_t* expected, const Value& found) {
  Fail(Kind::WrongType, std::wstring(L"The requested operation requires an element of type '") + expected +
                            L"', but the target element has type '" + KindOf(found) + L"'.");
}

const Value* Find(const Value& object, std::string_view key) {
  if (!object.is_object()) ThrowWrongType(L"Object", object);
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Value& Get(const Value& object, std::string_view key) {
  const Value* member = Find(object, key);
  if (!member) Fail(Kind::MissingKey, L"The given key was not present in the dictionary.");
  return *member;
}

std::optional<std::wstring> String(const Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) ThrowWrongType(L"String", value);
  return Utf8ToWide(value.get_ref<const std::string&>());
}

std::int64_t Integer(const Value& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
  } else if (!value.is_number()) {
    ThrowWrongType(L"Number", value);
  }
  Fail(Kind::FormatError, L"One of the identified items was in an invalid format.");
}

const Value::array_t& Array(const Value& value) {
  if (!value.is_array()) ThrowWrongType(L"Array", value);
  return value.get_ref<const Value::array_t&>();
}

const Value& At(const Value::array_t& array, std::size_t index) {
  if (index >= array.size()) Fail(Kind::None, L"Index was outside the bounds of the array.");
  return array[index];
}

}  // namespace quorvel::json
