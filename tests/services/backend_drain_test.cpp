// How a backend leaves a balancer's rotation: GET /health answers 200 while
// it serves and 503 from SIGTERM on, for the drain time; a request already
// being answered then still gets its answer, and the process ends cleanly.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "e2e/service_process.h"
#include "esplora_standin.h"
#include "fresh_addresses.h"
#include "http_helpers.h"

namespace {

using namespace std::chrono_literals;

TEST(BackendDrain, SigtermTurnsHealthTo503AndFinishesWhatItHolds) {
  EsploraStandIn::Options o;
  o.delay = 300ms;  // each upstream answer: the batch below outlasts the drain time
  EsploraStandIn upstream(o);
  ServiceProcess backend(WALLET_BACKEND_EXE,
                         {"--port", "0", "--upstream", upstream.root(), "--drain-seconds", "1", "--workers", "1"});
  const Answer healthy = http_get(backend.port(), "/health");
  EXPECT_EQ(healthy.status, 200);

  // Five summaries one after another on one lane: in flight from before the
  // signal to after the drain time.
  auto in_flight = std::async(std::launch::async, [&] {
    return http_post(backend.port(), "/wallet/api/?action=addresses", fresh_batch(71, 0, 5));
  });
  while (upstream.total == 0) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(kill(backend.pid(), SIGTERM), 0);

  // Draining: still reachable, but telling the balancer to go elsewhere.
  int health = 0;
  for (auto until = std::chrono::steady_clock::now() + 900ms; std::chrono::steady_clock::now() < until;) {
    health = http_get(backend.port(), "/health").status;
    if (health == 503) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(health, 503);

  const Answer answered = in_flight.get();
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json()["addresses"].size(), 5u);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (backend.alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(backend.alive()) << "a drained backend ends on its own";
}

}  // namespace
