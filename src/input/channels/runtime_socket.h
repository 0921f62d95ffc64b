// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <sys/un.h>

#include <cstddef>

// The sockets that the user's desktop leaves in XDG_RUNTIME_DIR (the compositor's, sway's IPC), as
// a user service finds them without the variables that name them, and the connection to one
// within a bound.
namespace input {

// True when directory/name is a socket.
bool isSocket(const char* directory, const char* name);

// The only socket in `directory` whose name begins with prefix and ends with suffix: writes its
// name into `name`. False when there is none, or more than one (then which is the user's cannot be told).
bool onlySocket(const char* directory, const char* prefix, const char* suffix, char* name, std::size_t size);

// The address of a Wayland compositor's socket, as libwayland's wl_display_connect makes it of a
// name: a name that begins with '/' is the socket's path, any other a socket in XDG_RUNTIME_DIR
// (an absolute directory). False, with errno set as libwayland sets it, when there is none.
bool socketAddress(const char* name, sockaddr_un& address);

// Connects to the socket at address by the deadline (nowMs): the socket, or -1 with errno set
// (ETIMEDOUT when the deadline passed).
int connectBy(const sockaddr_un& address, long long deadline);

} // namespace input
