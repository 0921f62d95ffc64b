// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// Results of the calculator link and of the token step. 0 is success, failures are small
// negative numbers. The underlying type is int so that any value can be carried and reported.

enum class ConnectStatus : int {
    Connected = 0,
    NotFound = -1,
    AccessDenied = -2,
    DriverUnsupported = -3,
    OtherError = -4,
};

enum class LinkStatus : int {
    Ok = 0,
    Disconnected = -1,
    TransmitError = -2,
};
