// Each chain has a walker that reads the batches' answers in index order, as
// the one-at-a-time scan does, and decides from them which batches are
// needed; the requests themselves run on threads of their own, started ahead
// of the walker. The answers of the needed batches are then read into the
// state in exactly the order the one-at-a-time scan reads them.
#include "wallet_core/remote/scan_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "wallet_core/errors.h"
#include "wallet_core/remote/reports.h"
#include "wallet_core/remote/sync.h"
#include "wallet_core/remote/sync_scan.h"

namespace wallet {
namespace {

using Answered = std::vector<std::pair<std::vector<std::string>, AddressReports>>;  // (batch, reports), in order

// One batch's request, running on its own thread.
struct Batch {
  std::vector<std::string> addrs;
  SendGate gate;
  bool done = false;
  AddressReports answer;
  std::exception_ptr error;
  std::thread thread;
};

class ChainScan {
 public:
  ChainScan(const PublicAccount& acc, Chain chain, const GatedFetch& fetch, const ScanHint& hint)
      : acc_(acc), chain_(chain), fetch_(fetch) {
    const bool known = hint && hint->contains(chain);
    const std::uint64_t next = known ? hint->at(chain) : FRESH_GUESS;
    first_flight_last_ = (next + GAP - 1) / GAP;
    // A fresh scan is likely to go on past its guess; a known one rarely
    // does, and prepares only once it has.
    preparing_ = !known;
  }

  ~ChainScan() {
    std::vector<Batch*> all;
    {
      std::lock_guard lock(mu_);
      for (auto& [b, batch] : batches_) all.push_back(batch.get());
    }
    for (Batch* batch : all) batch->gate.drop();  // those not sent never will be
    for (Batch* batch : all)
      if (batch->thread.joinable()) batch->thread.join();
  }

  ChainScan(const ChainScan&) = delete;
  ChainScan& operator=(const ChainScan&) = delete;

  // The answers of the batches the one-at-a-time scan asks, in its order, or
  // the failure it meets first.
  Answered run() {
    Answered needed;
    for (std::uint64_t j = 0;; ++j) {
      detail::check_scan_length(chain_, j * GAP);
      if (j > first_flight_last_) preparing_ = true;
      // A window of batches from j on: however far the hint reaches, no
      // more than IN_FLIGHT are asked or prepared at once.
      const std::uint64_t window_last = j + IN_FLIGHT - 1;
      const std::uint64_t sent_last = std::min(j <= first_flight_last_ ? first_flight_last_ : j + ASK_AHEAD, window_last);
      const std::uint64_t prepared_last = std::min(sent_last + (preparing_ ? PREPARE_AHEAD : 0), window_last);
      // Batches are sent ahead only while batch j's answer is awaited: once
      // it is in, it alone decides whether the next is needed.
      const bool awaited = !answered(j);
      for (std::uint64_t b = j; b <= prepared_last && b * GAP + GAP <= detail::MAX_CHAIN_SCAN; ++b)
        start(b, awaited && b <= sent_last);

      std::unique_ptr<Batch> batch = take(j);
      if (batch->error) std::rethrow_exception(batch->error);
      bool used = false;
      for (const std::string& a : batch->addrs) used = batch->answer.at(a).used || used;
      needed.emplace_back(std::move(batch->addrs), std::move(batch->answer));
      // As in the one-at-a-time scan: a batch without a used address ends the chain.
      if (!used) return needed;
    }
  }

 private:
  // Starts batch b's request if it has not started, and lets it be sent when send.
  void start(std::uint64_t b, bool send) {
    Batch* batch = nullptr;
    {
      std::lock_guard lock(mu_);
      auto& slot = batches_[b];
      if (!slot) {
        slot = std::make_unique<Batch>();
        batch = slot.get();
      } else if (send) {
        slot->gate.open();
        return;
      } else {
        return;
      }
    }
    const std::uint32_t first = static_cast<std::uint32_t>(b * GAP);
    batch->addrs.reserve(GAP);
    for (int k = 0; k < GAP; ++k) batch->addrs.push_back(acc_.address(chain_, first + static_cast<std::uint32_t>(k)));
    if (send) batch->gate.open();
    batch->thread = std::thread([this, batch] {
      AddressReports answer;
      std::exception_ptr error;
      try {
        answer = fetch_(batch->addrs, batch->gate);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        batch->answer = std::move(answer);
        batch->error = error;
        batch->done = true;
      }
      done_.notify_all();
    });
  }

  bool answered(std::uint64_t b) {
    std::lock_guard lock(mu_);
    const auto it = batches_.find(b);
    return it != batches_.end() && it->second->done;
  }

  // Batch b once answered, its thread joined: the scan holds it alone now.
  std::unique_ptr<Batch> take(std::uint64_t b) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mu_);
      Batch& waited = *batches_.at(b);
      done_.wait(lock, [&] { return waited.done; });
      batch = std::move(batches_.at(b));
      batches_.erase(b);
    }
    batch->thread.join();
    return batch;
  }

  const PublicAccount& acc_;
  const Chain chain_;
  const GatedFetch& fetch_;
  std::uint64_t first_flight_last_ = 0;
  bool preparing_ = false;
  std::mutex mu_;
  std::condition_variable done_;
  std::map<std::uint64_t, std::unique_ptr<Batch>> batches_;
};

Answered scan_chain(const PublicAccount& acc, Chain chain, const GatedFetch& fetch, const ScanHint& hint) {
  ChainScan scan(acc, chain, fetch, hint);
  return scan.run();
}

void take_all(detail::ScanState& s, Answered& answered, Chain chain, const BatchSeen& on_batch) {
  int gap = 0;
  std::uint32_t first = 0;
  for (auto& [batch, reports] : answered) {
    if (on_batch) on_batch(reports, batch);
    gap = detail::take_batch(s, reports, batch, chain, first, gap);
    first += GAP;
  }
}

}  // namespace

WalletState sync_ahead(const PublicAccount& acc, const GatedFetch& fetch, const ScanHint& hint,
                       const BatchSeen& on_batch) {
  auto change = std::async(std::launch::async, [&] { return scan_chain(acc, CHANGE, fetch, hint); });
  Answered receive = scan_chain(acc, RECEIVE, fetch, hint);  // a failure here wins, as it comes first
  detail::ScanState s;
  take_all(s, receive, RECEIVE, on_batch);
  Answered change_answers = change.get();
  take_all(s, change_answers, CHANGE, on_batch);
  return detail::finish(std::move(s));
}

}  // namespace wallet
