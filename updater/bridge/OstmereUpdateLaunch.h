#pragma once
// The two calls that the game makes into the bridge, by name, through its engine's extension
// mechanism (doubles and NUL-terminated UTF-8 texts). Neither raises: every failure gives the empty
// text or 0.0.

extern "C" {

// SHA-1 of "data.win", else of "kob.win", beside the game's executable, as 40 lower-case hex digits,
// or "" when neither can be hashed. The text belongs to the library and is replaced by the next call.
const char* om_build_fingerprint() noexcept;

// Starts the launcher beside the game's executable with the apply command line for the update
// package and its signed metadata; 1.0 when the launcher process was created, else 0.0.
double om_update_apply(const char* package, const char* manifest) noexcept;
}
