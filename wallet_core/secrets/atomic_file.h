// Replacing a file all at once: readers see the old content or the new, never
// a mix, and a crash or a full disk leaves the old file whole. The function
// keeps no state; two calls for different paths may run on any threads.
#pragma once

#include <filesystem>
#include <string_view>

namespace wallet {

// Writes bytes to path through a temporary file in the same folder (so the
// rename cannot cross file systems), flushed to disk, renamed over path, and
// the folder flushed so the rename itself survives a power cut. The new file
// has mode 0600: what the wallet writes is nobody else's business. The folder
// must exist. Throws std::system_error with errno on any failure;
// path is then untouched and no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace wallet
