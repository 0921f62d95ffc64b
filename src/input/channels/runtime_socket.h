// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>

// The sockets that the user's desktop leaves in XDG_RUNTIME_DIR (the compositor's, sway's IPC), as
// a user service finds them without the variables that name them.
namespace input {

// True when directory/name is a socket.
bool isSocket(const char* directory, const char* name);

// The only socket in `directory` whose name begins with prefix and ends with suffix: writes its
// name into `name`. False when there is none, or more than one (then which is the user's cannot be told).
bool onlySocket(const char* directory, const char* prefix, const char* suffix, char* name, std::size_t size);

} // namespace input
