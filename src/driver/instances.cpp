// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The two process-wide objects. Both live in this one file so that their order is fixed: the
// link is constructed first (it touches no device), then the injector (which may tap NumLock, so
// that key press comes before any output). Neither has a destructor; nothing is undone at exit.
// Before either, closed standard descriptors get /dev/null: the injector opens the X display, and
// that connection must not take the number of standard output or error.
#include <type_traits>

#include "common/console.h"
#include "keys/key_injector.h"
#include "link/calculator_link.h"

namespace {
const bool standardDescriptorsOpen = (console::openClosedStandardDescriptors(), true);
} // namespace

static_assert(std::is_trivially_destructible_v<CalculatorLink>);
static_assert(std::is_trivially_destructible_v<KeyInjector>);

CalculatorLink calculatorLink;
KeyInjector keyInjector;
