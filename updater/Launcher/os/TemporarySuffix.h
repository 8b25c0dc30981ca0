#pragma once
// The suffix of temporary names ("staging-", "download-", ".broken-"): a fresh GUID as 32 lower-case
// hex digits without hyphens. Throws Failure(Kind::None) if the system cannot make a GUID.
#include <string>

namespace quorvel::os {

std::wstring TemporarySuffix();

}  // namespace quorvel::os
