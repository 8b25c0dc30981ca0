#include "os/TemporarySuffix.h"

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "core/Failure.h"
#include "core/Text.h"

namespace quorvel::os {

std::wstring TemporarySuffix() {
  GUID guid{};
  if (FAILED(::CoCreateGuid(&guid))) Fail(Kind::None, L"A unique temporary name could not be made.");
  // In the order the GUID's text form writes its digits.
  std::uint8_t bytes[16] = {
      static_cast<std::uint8_t>(guid.Data1 >> 24), static_cast<std::uint8_t>(guid.Data1 >> 16),
      static_cast<std::uint8_t>(guid.Data1 >> 8),  static_cast<std::uint8_t>(guid.Data1),
      static_cast<std::uint8_t>(guid.Data2 >> 8),  static_cast<std::uint8_t>(guid.Data2),
      static_cast<std::uint8_t>(guid.Data3 >> 8),  static_cast<std::uint8_t>(guid.Data3),
  };
  std::copy(std::begin(guid.Data4), std::end(guid.Data4), bytes + 8);
  return Widen(LowerHex(bytes));
}

}  // namespace quorvel::os
