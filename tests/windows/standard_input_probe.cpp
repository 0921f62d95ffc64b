// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Says on standard output what the C runtime was given as standard input at the start, as the
// program's own runtime sees it: "console" (a console's input), "none" (no handle, or one that
// is not open here), or "other" (a pipe, a file, NUL). The console tests start it as they start
// the program, to learn what Windows (or wine) puts in the place of the handle they give.

#include <io.h>
#include <windows.h>

#include <cstdio>

int main() {
    const intptr_t osHandle = _get_osfhandle(0);
    DWORD mode = 0;
    const char* given = osHandle == -1 || osHandle == -2                               ? "none"
                        : GetConsoleMode(reinterpret_cast<HANDLE>(osHandle), &mode) ? "console"
                                                                                      : "other";
    std::printf("%s\n", given);
    return 0;
}
