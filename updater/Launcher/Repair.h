#pragma once
// The repair and its download with the update server or the download given, for the launcher's own
// tests against a loopback server. Store::Repair and Store::Download are these with Program::Server.
// Both throw Failure as Store::Repair and Store::Download do.
#include <windows.h>

#include <functional>
#include <string>

#include "Store.h"
#include "core/Release.h"

namespace quorvel {

using DownloadAction = std::function<void(const Release& release, const std::wstring& path)>;

void DownloadFrom(const std::wstring& server, const Release& release, const std::wstring& path);
// The same with `deadline_ms` in place of the launcher's 600 seconds from the start of the request to
// the response headers. The client's own time-outs stay 600 seconds, also for each wait for the body.
void DownloadFrom(const std::wstring& server, const Release& release, const std::wstring& path, DWORD deadline_ms);
void RepairWith(const Store& store, const Release& release, const std::wstring& version_folder,
                const DownloadAction& download);

}  // namespace quorvel
