#pragma once
// The process-id rule of the hand-over command line: optional white space (U+0009 to U+000D and
// U+0020), an optional sign, ASCII digits, optional white space; within int32 and above 0.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

std::optional<std::int32_t> ParseProcessId(std::wstring_view text) noexcept;

}  // namespace quorvel
