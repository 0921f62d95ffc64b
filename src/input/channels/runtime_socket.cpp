// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/channels/runtime_socket.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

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

} // namespace input
