#pragma once
// The FileVersion string of an executable's version resource. Owns nothing beyond the call.
// Throws Failure with the system's kind when the file cannot be examined for another reason than
// having no version resource.
#include <optional>
#include <string>

namespace quorvel::os {

// The FileVersion of the string table that the translation table names first (0409/04E4 when it
// names none); when that value is empty or absent, the first non-empty one of the tables 040904B0,
// 040904E4 and 04090000. nullopt when the file has no version resource or no non-empty FileVersion.
std::optional<std::wstring> FileVersion(const std::wstring& path);

}  // namespace quorvel::os
