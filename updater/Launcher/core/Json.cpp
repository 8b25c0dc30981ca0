#include "core/Json.h"

#include <algorithm>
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
      // A number followed by malformed text is rewritten too: the parser then reports the text after it,
      // with its position, and never an overflow of the number, which it reports without one.
      const std::size_t length = NumberLength(bytes.substr(i, run));
      double value = 0;
      if (length > 0 &&
          std::from_chars(bytes.data() + i, bytes.data() + i + length, value).ec == std::errc::result_out_of_range)
        scan.huge_numbers.emplace_back(i, length);
      i += run - 1;
    }
  }
  return scan;
}

// What nlohmann-json read last before its fault, which its messages quote: the parser gives it to a
// SAX reader, with the position of the fault, and to nothing else.
class LastRead final : public nlohmann::json_sax<Value> {
 public:
  std::size_t end = 0;  // bytes read, the fault's byte included
  std::string text;     // as the parser quotes it: control characters spelt <U+XXXX>

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(Value::number_integer_t) override { return true; }
  bool number_unsigned(Value::number_unsigned_t) override { return true; }
  bool number_float(Value::number_float_t, const Value::string_t&) override { return true; }
  bool string(Value::string_t&) override { return true; }
  bool binary(Value::binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(Value::string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_read, const Value::exception&) override {
    end = position;
    text = last_read;
    return false;
  }
};

// Enough of the document to see the fault, whatever the size of the token around it.
constexpr std::size_t kExcerptLength = 32;

std::size_t QuotedLength(char c) noexcept {
  return static_cast<unsigned char>(c) <= 0x1F ? 8 : 1;
}

bool IsContinuation(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The document's own bytes that the parser read last, the ones quoted `quoted_length` characters long,
// ending at the fault: at most kExcerptLength characters, cut before a character's first byte and then
// led by "..." when longer.
std::string Excerpt(std::string_view document, std::size_t end, std::size_t quoted_length) {
  end = std::min(end, document.size());
  std::size_t start = end, length = 0;
  while (start > 0 && length < quoted_length && length + QuotedLength(document[start - 1]) <= kExcerptLength)
    length += QuotedLength(document[--start]);
  std::string excerpt;
  if (length < quoted_length && start > 0) {
    for (int i = 0; i < 3 && start < end && IsContinuation(document[start]); ++i) ++start;
    excerpt = "...";
  }
  for (const char c : document.substr(start, end - start)) {
    if (QuotedLength(c) == 1) {
      excerpt += c;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      excerpt += std::string("<U+00") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF] + ">";
    }
  }
  return excerpt;
}

// The parser's message without its "[json.exception...]" lead, its quote of the text read last (from
// `parsed`, where numbers out of range were rewritten) replaced by an excerpt of `document`.
std::wstring ParserMessage(const nlohmann::json::exception& error, std::string_view document, std::string_view parsed) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  LastRead last;
  Value::sax_parse(parsed.begin(), parsed.end(), &last, nlohmann::json::input_format_t::json, true, false);
  constexpr std::string_view kLead = "last read: '";
  const std::size_t at = last.text.empty() ? std::string::npos : text.find(std::string(kLead) + last.text + "'");
  if (at != std::string::npos)
    text.replace(at + kLead.size(), last.text.size(), Excerpt(document, last.end, last.text.size()));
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
  std::string_view parsed = bytes;
  if (!scan.huge_numbers.empty()) {
    finite.assign(bytes);
    for (const auto& [at, length] : scan.huge_numbers) MakeFinite(finite, at, length);
    parsed = finite;
  }
  try {
    return Value::parse(parsed.begin(), parsed.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    Fail(Kind::JsonError, ParserMessage(error, bytes, parsed));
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
