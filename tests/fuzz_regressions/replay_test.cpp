// Replays every kept input of one fuzz target through its harness. The
// harness aborts on any outcome its contract does not allow (an unexpected
// exception type, a broken invariant), which fails this test; the input's
// name is printed first so that the failure says which one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some harnesses set themselves up.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputs() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(REGRESSION_INPUTS))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzRegressions, EveryKeptInputPassesTheHarness) {
  const auto files = inputs();
  ASSERT_FALSE(files.empty()) << "no inputs in " << REGRESSION_INPUTS;
  for (const auto& path : files) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s\n", path.filename().c_str());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0) << path;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  return RUN_ALL_TESTS();
}
