#pragma once
// The loopback HTTPS server that the fixture of these tests runs on the host (https-server.py): its
// address, the packages it serves, how it answers one of them, and the requests it got. Its test CA
// is added to the prefix's Root store once, before the first TLS request of the test program.
// Throws std::runtime_error when the server's folder is not there.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/Release.h"

namespace quorvel::test {

// "https://localhost:<port>/".
std::wstring ServerBase();

// A release for `package`, signed path included, with the package served under its hash name.
// `answer` is the server's control document for it ("" for a plain 200 with Content-Length).
Release Serve(const std::string& package, const std::string& answer = {});
// The same signed fields without serving anything.
Release Describe(const std::string& package);
// Serves `bytes` under the name of `release`'s package, with `answer` as above.
void ServeAs(const Release& release, const std::string& bytes, const std::string& answer = {});
// "GET /downloads/client/releases/<hash>.zip" for every request of that package so far.
std::vector<std::string> RequestsFor(const Release& release);

}  // namespace quorvel::test
