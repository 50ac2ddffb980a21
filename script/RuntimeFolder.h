#pragma once
// The environment of an offscreen Qt program: Qt warns on every offscreen start unless
// XDG_RUNTIME_DIR names a folder of the user's with mode 0700. Used by the simulated bench
// program and the tests, before QApplication exists.
#include <string>

// When XDG_RUNTIME_DIR is unset or names no such folder, makes a private one and points the
// variable at it. Returns that folder, or "" when none was made (Qt then falls back to its
// own and says so).
std::string EnsurePrivateRuntimeDir();
// Offscreen unless Show, then EnsurePrivateRuntimeDir.
std::string PrepareSimEnvironment(bool Show);
// Removes the folder EnsurePrivateRuntimeDir made, once nothing uses it any more; also right
// before a process ends at once.
void RemovePrivateRuntimeDir(const std::string& Dir);
// Removes whatever folder EnsurePrivateRuntimeDir made.
void RemovePrivateRuntimeDir();
