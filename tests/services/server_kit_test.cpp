// The pieces both services share: flags, the loopback test, the fault switch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/common/fault.h"
#include "services/common/server_kit.h"

namespace {

// Calls the shared helpers in process, without starting a server. For the flag tests, parse turns
// a list of strings into the argc and argv that parse_flags takes. Each FaultSwitch test has a
// switch of its own, and the stall tests put a second thread into stall and release it from the
// test thread, joining it before the switch goes out of scope.
services::ServerFlags parse(std::vector<std::string> args, const std::set<std::string>& extra = {}) {
  // Has to come before argv is filled: an insertion moves the strings that its pointers refer to.
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return services::parse_flags(static_cast<int>(argv.size()), argv.data(), extra);
}

TEST(ServerFlags, DefaultsToLoopbackAndAnyPort) {
  auto f = parse({});
  EXPECT_EQ(f.host, "127.0.0.1");
  EXPECT_EQ(f.port, 0);
}

TEST(ServerFlags, ReadsBothSpellings) {
  // upstream is accepted because it is named in the extra set; without that the same flag is
  // refused, as the next test checks.
  auto f = parse({"--port", "18380", "--host=::1", "--upstream=http://127.0.0.1:1/api"}, {"upstream"});
  EXPECT_EQ(f.port, 18380);
  EXPECT_EQ(f.host, "::1");
  EXPECT_EQ(f.extra.at("upstream"), "http://127.0.0.1:1/api");
}

TEST(ServerFlags, RefusesWhatItDoesNotKnow) {
  // 70000 is above the highest port, 65535, and 80x begins with a valid number, so the whole value
  // has to be checked.
  for (auto args : std::vector<std::vector<std::string>>{{"--port", "x"},
                                                         {"--port", "70000"},
                                                         {"--port", "-1"},
                                                         {"--port", "80x"},
                                                         {"--port"},
                                                         {"--upstream", "u"},
                                                         {"stray"}}) {
    EXPECT_THROW(parse(args), std::invalid_argument) << args[0];
  }
}

TEST(Loopback, OnlyThisMachine) {
  for (const char* a : {"127.0.0.1", "127.5.6.7", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(services::is_loopback(a)) << a;
  // 1127.0.0.1 contains a loopback address as text, which rules out a plain substring search.
  for (const char* a : {"10.0.0.1", "192.168.1.2", "::ffff:10.0.0.1", "", "1127.0.0.1", "fe80::1"})
    EXPECT_FALSE(services::is_loopback(a)) << a;
}

TEST(FaultMode, NamesRoundTrip) {
  for (const char* name : {"none", "500", "stall", "garbage", "429"}) {
    auto mode = services::parse_fault_mode(name);
    ASSERT_TRUE(mode) << name;
    EXPECT_EQ(services::fault_mode_name(*mode), name);
  }
  EXPECT_FALSE(services::parse_fault_mode("404"));
  EXPECT_FALSE(services::parse_fault_mode(""));
}

TEST(FaultSwitch, RateLimitRefusesCountRequestsThenEnds) {
  services::FaultSwitch fault;
  EXPECT_EQ(fault.take_refusal(), std::nullopt);
  const auto setting = services::parse_fault_request(R"({"mode": "429", "count": 2, "retry_after": 5})");
  ASSERT_TRUE(setting);
  fault.set(*setting);
  // Each refusal uses up one of the count of 2 and gives the retry_after of 5; the one that takes
  // the last also sets the mode back to None.
  EXPECT_EQ(fault.take_refusal(), 5u);
  EXPECT_EQ(fault.mode(), services::FaultMode::RateLimit);
  EXPECT_EQ(fault.take_refusal(), 5u);
  EXPECT_EQ(fault.mode(), services::FaultMode::None);
  EXPECT_EQ(fault.take_refusal(), std::nullopt);
  const auto plain = services::parse_fault_request(R"({"mode": "429"})");
  ASSERT_TRUE(plain);
  // count and retry_after are both 1 when the request leaves them out.
  EXPECT_EQ(plain->count, 1u);
  EXPECT_EQ(plain->retry_after, 1u);
  for (const char* bad : {"", "[]", R"({"mode": 429})", R"({"mode": "429", "count": 0})",
                          R"({"mode": "429", "count": 1.5})", R"({"mode": "429", "retry_after": -1})"})
    EXPECT_FALSE(services::parse_fault_request(bad)) << bad;
}

// A stall limit of an hour: if release did not work, the test would hang
// until ctest's time-out rather than pass.
TEST(FaultSwitch, ChangingTheModeReleasesAStall) {
  services::FaultSwitch fault(std::chrono::hours(1));
  fault.set(services::FaultMode::Stall);
  std::atomic<bool> released{false};
  std::thread t([&] {
    fault.stall();
    released = true;
  });
  // The thread may not have reached stall yet. It must then return at once because the mode is
  // None, so the test holds in either order.
  fault.set(services::FaultMode::None);
  t.join();
  EXPECT_TRUE(released);
}

TEST(FaultSwitch, ShutdownReleasesStallsForGood) {
  services::FaultSwitch fault(std::chrono::hours(1));
  fault.set(services::FaultMode::Stall);
  std::thread t([&] { fault.stall(); });
  fault.shutdown();
  t.join();
  // The mode is still Stall, as the next line checks, so this call returns because of the shutdown
  // and not because of a change of mode.
  fault.stall();  // returns at once after shutdown
  EXPECT_EQ(fault.mode(), services::FaultMode::Stall);
}

}  // namespace
