// Process-wide protections for a program that holds secrets in memory. Call
// once from main before any secret is read; safe from any thread.
#pragma once

namespace wallet {

// Stops the kernel from writing this process's memory to a core file, and
// other processes of the same user from attaching to read it: clears the
// dumpable flag (PR_SET_DUMPABLE 0) and sets RLIMIT_CORE to 0, soft and hard.
// Returns true when both took effect; a refusal is not an error, the program
// runs on with whatever the system allows.
bool disable_core_dumps() noexcept;

}  // namespace wallet
