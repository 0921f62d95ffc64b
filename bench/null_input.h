#pragma once

#include <cstddef>

// An input backend that sends nothing and only counts what it was asked to send: the cost of the
// program's own work without any input system behind it.
namespace bench {
std::size_t nullInputEvents();
}
