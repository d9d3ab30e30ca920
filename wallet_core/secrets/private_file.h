// The wallet's own folder and the small files in it: making the folder
// private, and reading a file whole without following links, blocking on a
// FIFO or reading more than a bound. Functions share no state; two calls for
// different paths may run on any threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace wallet {

// dir as a folder only its owner can enter: created 700 (parents with the
// default mode), and an existing one open to group or others closed to them.
// A refusal to tighten (a file system without Unix permissions) is ignored.
// Throws std::system_error / std::filesystem::filesystem_error on failure.
void make_private_dir(const std::filesystem::path& dir);

// Why read_private_file refused a path, before or while reading it.
class FileRefused : public std::runtime_error {
 public:
  enum class Why { not_a_file, too_big };
  FileRefused(Why why, const std::filesystem::path& path)
      : std::runtime_error(path.string() + (why == Why::not_a_file ? ": not a regular file" : ": too big")), why(why) {}
  Why why;
};

// The whole content of path, or nullopt when there is no file (nor the folder
// it would be in). Never creates anything and never blocks. Throws FileRefused
// when the path holds anything but a regular file (folder, link, FIFO,
// device) or a file above max_bytes, std::system_error if it can't be read.
std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t max_bytes);

// How many names set_aside tries in one second: far more files than the
// wallet ever sets aside at once.
inline constexpr int SET_ASIDE_NAMES = 10;

// Renames a file that cannot be read to "<path>.ilegible-<unix time>" (then
// "-2", "-3", ... up to SET_ASIDE_NAMES, while a name is taken), so that a
// new one can start without losing it (it may be another wallet's). Never
// renames over anything. Returns the new name; on failure (every name taken
// included) sets ec and leaves the file where it was.
std::filesystem::path set_aside(const std::filesystem::path& path, std::error_code& ec);

}  // namespace wallet
