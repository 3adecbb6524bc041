#pragma once  // How the flows of a capture name its files.

#include <cstdint>

namespace orvanta::capture {

/// The number of a capture file of one capture: 1 for the first file named since the capture
/// was prepared, 2 for the next, ...; 0 for none.
using FileNumber = std::uint32_t;

}  // namespace orvanta::capture
