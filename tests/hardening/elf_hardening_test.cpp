// The programs as built carry the hardening Debian gives its packages, read
// from their ELF files with readelf: a position-independent executable, full
// RELRO (a GNU_RELRO segment and binding at load), a stack that cannot run
// code, the stack protector's failure hook, and, where the build fortifies,
// the checked variants of libc calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> programs() {
  std::vector<std::string> out;
  std::stringstream list(HARDENED_PROGRAMS);
  for (std::string path; std::getline(list, path, '|');)
    if (!path.empty()) out.push_back(path);
  return out;
}

// readelf's output for the options on path; fails the test when it cannot run.
std::string readelf(const std::string& options, const std::string& path) {
  const std::string command = std::string(READELF) + " -W " + options + " '" + path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) out.append(chunk, n);
  return out;
}

bool has_line(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

TEST(Hardening, EveryProgramIsBuiltHardened) {
  const auto list = programs();
  ASSERT_FALSE(list.empty());
  for (const auto& path : list) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(has_line(readelf("-h", path), R"(Type:\s+DYN)")) << "not a position-independent executable";

    const std::string segments = readelf("-l", path);
    EXPECT_TRUE(has_line(segments, R"(^\s*GNU_RELRO\s)")) << "no RELRO segment";
    EXPECT_TRUE(has_line(segments, R"(^\s*GNU_STACK\s.*\sRW\s)")) << "an executable stack";

    const std::string dynamic = readelf("-d", path);
    EXPECT_TRUE(has_line(dynamic, R"(\(FLAGS\)\s.*\bBIND_NOW\b)") || has_line(dynamic, R"(\(FLAGS_1\)\s.*\bNOW\b)"))
        << "symbols are bound lazily (no -z now)";
    EXPECT_TRUE(has_line(dynamic, R"(\(FLAGS_1\)\s.*\bPIE\b)")) << "not marked PIE";

    const std::string symbols = readelf("--dyn-syms", path);
    EXPECT_TRUE(has_line(symbols, R"(\s__stack_chk_fail\b)")) << "no stack protector";
    // __printf_chk and the like; __stack_chk_fail does not match.
    if (FORTIFIED) {
      EXPECT_TRUE(has_line(symbols, R"(\s__\w+_chk\b)")) << "no fortified libc call";
    }
  }
}

}  // namespace
