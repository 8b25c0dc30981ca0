#include "os/DiskChange.h"

namespace quorvel::os {

void BeforeChange(Change, std::wstring_view) {}

}  // namespace quorvel::os
