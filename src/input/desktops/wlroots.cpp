// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/desktops/wlroots.h"

namespace input::desktops {

namespace {

// Protocols of wlroots' own that neither mutter, kwin nor weston offers.
constexpr const char* kWlrootsGlobals[] = {"zwlr_screencopy_manager_v1", "zwlr_export_dmabuf_manager_v1",
                                           "zwlr_gamma_control_manager_v1", "zwlr_output_power_manager_v1",
                                           "zwlr_virtual_pointer_manager_v1"};

} // namespace

bool wlrootsRecognised(const Offers& offers) {
    for (const char* name : kWlrootsGlobals)
        if (offers(name)) return true;
    return false;
}

} // namespace input::desktops
