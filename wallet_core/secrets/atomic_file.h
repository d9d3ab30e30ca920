// Replacing a file all at once: readers see the old content or the new, never
// a mix, and a crash or a full disk leaves the old file whole. Creating one
// the same way without ever replacing what is there, moving a file to a name
// no other file holds, and clearing the temporaries a killed save left. The
// functions keep no state; two calls for different paths may run on any
// threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace wallet {

// Writes bytes to path through a temporary file in the same folder (so the
// rename cannot cross file systems), flushed to disk, renamed over path, and
// the folder flushed so the rename itself survives a power cut. The new file
// has mode 0600: what the wallet writes is nobody else's business. The folder
// must exist. Throws std::system_error with errno on any failure;
// path is then untouched and no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// write_file_atomic for a file that must not exist yet: the last step puts
// the whole file in place only while nothing is at path, in one step of the
// file system, so a file made meanwhile by anyone is never replaced. Throws
// std::system_error with EEXIST when something is at path (left as it was),
// and as write_file_atomic on any other failure.
void write_file_new(const std::filesystem::path& path, std::string_view bytes);

// Renames from to to only while nothing is at to, in one step. Throws
// std::system_error with EEXIST when something is there, with errno on any
// other failure; both names are then as they were.
void rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporaries that write_file_atomic / write_file_new left
// beside each of targets when the process was killed during a save
// (".<name>.XXXXXX"), and nothing else: no other name, no folder. Call it
// only while no other process can be saving those files (the wallet holds
// its folder's lock). Returns how many went; failures to remove are passed
// over (the next start tries again).
std::size_t remove_stale_temporaries(const std::vector<std::filesystem::path>& targets);

}  // namespace wallet
