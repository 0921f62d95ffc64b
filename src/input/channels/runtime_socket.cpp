// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/channels/runtime_socket.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/monotonic.h"

namespace input {

bool isSocket(const char* directory, const char* name) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", directory, name);
    struct stat status;
    return stat(path, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool onlySocket(const char* directory, const char* prefix, const char* suffix, char* name, std::size_t size) {
    DIR* entries = opendir(directory);
    if (!entries) return false;
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t suffixLength = std::strlen(suffix);
    int found = 0;
    while (const dirent* entry = readdir(entries)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length < prefixLength + suffixLength || std::strncmp(entry->d_name, prefix, prefixLength) != 0 ||
            std::strcmp(entry->d_name + length - suffixLength, suffix) != 0 || !isSocket(directory, entry->d_name))
            continue;
        if (found++ == 0) std::snprintf(name, size, "%s", entry->d_name);
    }
    closedir(entries);
    return found == 1;
}

bool socketAddress(const char* name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    int length;
    if (name[0] == '/') {
        length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name);
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/') {
            errno = ENOENT;
            return false;
        }
        length = std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime, name);
    }
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A server that takes no connection (stopped, or hung with its backlog full) would keep a plain
// connect waiting for ever. An AF_UNIX connect waits for room in the backlog at most the socket's
// send timeout, and goes on as soon as there is room: the timeout is the time left.
int connectBy(const sockaddr_un& address, long long deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    for (;;) {
        const long long left = std::max(deadline - nowMs(), 1LL); // a timeout of 0 would wait for ever
        const timeval timeout = {static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) break;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const timeval none = {0, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
            return fd;
        }
        if (errno != EAGAIN && errno != EINTR) break;
        if (nowMs() >= deadline) {
            errno = ETIMEDOUT;
            break;
        }
    }
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

} // namespace input
