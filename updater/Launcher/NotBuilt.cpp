#include "ApplyArgs.h"
#include "Store.h"
#include "core/Failure.h"

namespace quorvel {

void Store::Play(const std::wstring&) const { Fail(Kind::None, L"The normal launch is not built yet."); }

void Store::Apply(const ApplyArgs&) const { Fail(Kind::None, L"The update hand-over is not built yet."); }

}  // namespace quorvel
