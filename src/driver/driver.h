// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include "common/status.h"

// The closing message for a run that ended in connect, or in the token loop.
const char* connectFailureMessage(ConnectStatus status);
const char* transmitFailureMessage(LinkStatus status);

// One whole run: banner, connect, token loop, closing message. Always returns 1, the exit status.
int runQuorvik();
