#pragma once  // Why a connection has no local program: the answer of a lookup, in the report's
              // words.

#include <cstdint>
#include <string_view>

namespace orvanta::platform {

/// Why a lookup has no program, or Found.
enum class ProgramReason : std::uint8_t {
  Found,
  Exited,        // the process, or its socket, is gone
  NotPermitted,  // held by no process this one could look into, and some it could not
                 // (another user's, or one that refuses to be looked into)
  NotLocal,      // no socket of this computer has those ends, nor either address
  NotVisible,    // the socket is there, but no process this one can see holds it
  Busy,          // the queue was full: the lookup was never made
  Failed,        // the system's socket table could not be asked
};

/// The reason as the report and the summary write it: "exited", "not permitted", "not local",
/// "not visible", "busy", "failed"; empty for Found.
[[nodiscard]] std::string_view ProgramReasonText(ProgramReason reason);

}  // namespace orvanta::platform
