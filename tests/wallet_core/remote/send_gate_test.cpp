// Requests prepared ahead, against servers on 127.0.0.1: sent when the gate
// opens, never sent when it drops (also while the connection is still being
// made), and sent on a fresh connection when the prepared one has waited too
// long to be trusted.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "wallet_core/fake_services.h"
#include "wallet_core/remote/http_client.h"
#include "wallet_core/remote/send_gate.h"

namespace {

using namespace std::chrono_literals;
using fake::TestServer;
using wallet::RequestDropped;
using wallet::SendGate;
using wallet::detail::http_exchange;

// Twenty seconds, and the gate: what each exchange here runs with.
wallet::detail::HttpOptions gated(SendGate& gate) {
  wallet::detail::HttpOptions opt;
  opt.timeout = 20s;
  opt.gate = &gate;
  return opt;
}

std::future<wallet::detail::HttpReply> prepared(const std::string& url, SendGate& gate) {
  return std::async(std::launch::async, [url, &gate] {
    return http_exchange(url, std::nullopt, gated(gate));
  });
}

TEST(SendGate, SentWhenOpenedNeverWhenDropped) {
  TestServer server;
  server.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  server.start();
  {
    SendGate gate;
    auto reply = prepared(server.url("/x"), gate);
    std::this_thread::sleep_for(200ms);  // connected by now, and waiting
    EXPECT_TRUE(server.seen().empty());
    gate.open();
    EXPECT_EQ(reply.get().status, 200);
    EXPECT_EQ(server.seen().size(), 1u);
  }
  {
    SendGate gate;
    auto reply = prepared(server.url("/x"), gate);
    std::this_thread::sleep_for(200ms);
    gate.drop();
    EXPECT_THROW(reply.get(), RequestDropped);
    gate.open();  // too late: stays dropped
  }
  {
    SendGate gate;
    gate.drop();
    EXPECT_THROW(http_exchange(server.url("/x"), std::nullopt, gated(gate)),
                 RequestDropped);
  }
  EXPECT_EQ(server.seen().size(), 1u);
}

// A server that takes connections and never speaks: a TLS handshake with it
// never ends. Dropping the gate ends it at once, not at the time-out.
TEST(SendGate, ADropEndsAConnectionStillBeingMade) {
  fake::RawServer silent("");  // answers nothing until the client gives up
  SendGate gate;
  std::string url = silent.url("/x");
  url.replace(0, 4, "https");
  auto reply = prepared(url, gate);
  std::this_thread::sleep_for(200ms);
  const auto began = std::chrono::steady_clock::now();
  gate.drop();
  EXPECT_THROW(reply.get(), RequestDropped);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "waited for the time-out";
}

TEST(SendGate, AConnectionHeldTooLongIsNotTrusted) {
  TestServer server;
  server.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  server.start();
  SendGate gate;
  auto reply = prepared(server.url("/x"), gate);
  std::this_thread::sleep_for(wallet::detail::STALE_GATE + 500ms);
  gate.open();
  EXPECT_EQ(reply.get().status, 200);
  EXPECT_EQ(server.seen().size(), 1u);
}

}  // namespace
