/*
 * Answers three kinds of wallet request by calling an upstream chain service: reports for a batch
 * of addresses, fee estimates, and the sending of a signed transaction. The two methods that take
 * a body check it fully before opening an upstream session, so a malformed request costs no
 * upstream call and gets a 400. Upstream faults surface as exceptions or unexpected statuses and
 * become one fixed 502. Only the address batch runs in parallel, its workers sharing an index
 * counter, a failure flag and a byte total.
 */
#include "services/backend.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "bitcoin/address.h"

namespace services {

namespace {

// What one address batch may take from the upstream in all: far above any
// real wallet's history, and a ceiling on what one request can make us hold.
constexpr std::size_t kMaxBatchAnswer = 64 << 20;

// A signed transaction larger than this cannot be relayed anyway.
constexpr std::size_t kMaxTxHex = 2 * 400000;

const char* const kUpstreamDown = "el servicio de la cadena no está disponible";

Reply bad_request(const std::string& why) { return {400, OJson{{"error", why}}}; }
Reply upstream_failed() { return {502, OJson{{"error", kUpstreamDown}}}; }

// Bad JSON gives a discarded value instead of an exception, so callers test is_discarded() before
// looking inside.
OJson parse_body(const std::string& body) {
  return OJson::parse(body, nullptr, false);
}

// Esplora's answer for one address, in the backend's report shape.
OJson report_of(UpstreamSession& up, const std::string& address) {
  const std::string path = "/address/" + address;
  OJson info = up.get_json(path);
  // at() throws when a member is missing, which the caller treats as an upstream fault.
  auto count = [&](const char* stats) { return info.at(stats).at("tx_count").get<std::int64_t>(); };
  // Unconfirmed activity counts too: 0 confirmed and 1 in the mempool is used. An unused address
  // costs one upstream call instead of three.
  bool used = count("chain_stats") + count("mempool_stats") > 0;
  OJson report{{"used", used}, {"utxos", OJson::array()}, {"txs", OJson::array()}};
  if (used) {
    report["utxos"] = up.get_json(path + "/utxo");
    report["txs"] = up.get_json(path + "/txs");
    if (!report["utxos"].is_array() || !report["txs"].is_array()) throw UpstreamError("upstream lists are not arrays");
  }
  return report;
}

bool is_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Strips the end first, then skips the start: " ab\n" becomes " ab", then "ab". Text that is all
// blank comes back empty.
std::string trimmed(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

}  // namespace

// upstream_ is built from config_, not from the moved-from parameter, so the class must declare
// config_ before upstream_.
Backend::Backend(BackendConfig config)
    : config_(std::move(config)), upstream_(config_.upstream, config_.upstream_timeout, config_.ca_file) {}

Reply Backend::addresses(const std::string& body) const {
  OJson request = parse_body(body);
  if (request.is_discarded()) return bad_request("el cuerpo no es JSON válido");
  if (!request.is_object() || !request.contains("addresses") || !request["addresses"].is_array())
    return bad_request("se esperaba un objeto con la lista \"addresses\"");
  const OJson& list = request["addresses"];
  // Repeated addresses count towards this limit, since they are merged only below.
  if (list.size() > config_.max_batch)
    return bad_request("como máximo " + std::to_string(config_.max_batch) + " direcciones por petición");

  // Distinct addresses in request order; a repeated one is fetched once.
  std::vector<std::string> addrs;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) return bad_request("la dirección " + std::to_string(i) + " no es texto");
    const std::string& a = list[i].get_ref<const std::string&>();
    try {
      bitcoin::address_to_script(a);
    } catch (const std::exception& e) {
      return bad_request("dirección " + std::to_string(i) + " no válida: " + e.what());
    }
    if (seen.insert(a).second) addrs.push_back(a);
  }

  // Sized before any thread starts: each worker fills only the slots whose index it drew, so the
  // slots need no lock.
  std::vector<std::optional<OJson>> reports(addrs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> answer_bytes{0};
  auto work = [&] {
    try {
      // One session per worker, opened inside the try because an exception leaving a thread would
      // end the process.
      UpstreamSession up(upstream_);
      // next++ hands each index to a single worker. After a failure the others finish their
      // current address and take no more.
      for (std::size_t i = next++; i < addrs.size() && !failed; i = next++) {
        std::size_t before = up.bytes_read();
        reports[i] = report_of(up, addrs[i]);
        // bytes_read() runs over the whole session, so the difference is this address's share:
        // 1000 before and 1500 after adds 500.
        if (answer_bytes += up.bytes_read() - before; answer_bytes > kMaxBatchAnswer)
          throw UpstreamError("upstream answers too large in all");
      }
    } catch (const std::exception&) {
      // Any fault (no answer, bad status, a missing member) spoils the batch:
      // a partial answer would show the user a wrong balance.
      failed = true;
    }
  };
  std::size_t n_workers = std::min(config_.workers, addrs.size());
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is a worker too: 4 workers means 3 new threads.
  for (std::size_t w = 1; w < n_workers; ++w) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers still finish the batch
    }
  }
  if (n_workers > 0) work();
  // After the joins no worker is running, so the reports can be read freely.
  for (auto& t : pool) t.join();

  std::size_t used = 0;
  for (auto& r : reports) used += r && (*r)["used"].get<bool>();
  std::cerr << "addresses: " << addrs.size() << " asked, " << used << " used" << (failed ? ", upstream failed" : "")
            << "\n";
  if (failed) return upstream_failed();

  OJson out = OJson::object();
  for (std::size_t i = 0; i < addrs.size(); ++i) out[addrs[i]] = std::move(*reports[i]);
  return {200, OJson{{"addresses", std::move(out)}}};
}

Reply Backend::fees() const {
  try {
    UpstreamSession up(upstream_);
    OJson rec = up.get_json("/v1/fees/recommended");
    OJson out{{"fast", rec.at("fastestFee")},
              {"normal", rec.at("halfHourFee")},
              {"slow", rec.at("hourFee")},
              {"economy", rec.at("economyFee")}};
    // A missing fee has already thrown in at(); this also rejects one sent as text, such as "12".
    for (auto& [k, v] : out.items())
      if (!v.is_number()) throw UpstreamError("fee estimate is not a number");
    return {200, std::move(out)};
  } catch (const std::exception&) {
    std::cerr << "fees: upstream failed\n";
    return upstream_failed();
  }
}

Reply Backend::broadcast(const std::string& body) const {
  OJson request = parse_body(body);
  if (request.is_discarded()) return bad_request("el cuerpo no es JSON válido");
  if (!request.is_object() || !request.contains("hex") || !request["hex"].is_string())
    return bad_request("se esperaba un objeto con el texto \"hex\"");
  const std::string& hex = request["hex"].get_ref<const std::string&>();
  // The length is checked before the digits, so an oversized text is never scanned. Two digits
  // make a byte, hence the even length.
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > kMaxTxHex || !is_hex(hex))
    return bad_request("la transacción no es hexadecimal válido");

  UpstreamReply reply;
  try {
    UpstreamSession up(upstream_);
    reply = up.post_text("/tx", hex);
  } catch (const std::exception&) {
    std::cerr << "broadcast: upstream failed\n";
    return upstream_failed();
  }
  std::string text = trimmed(reply.body);
  if (reply.status >= 200 && reply.status <= 299) {
    // A success status alone is not enough: the body must be a txid, 32 bytes as 64 hex digits.
    if (text.size() != 64 || !is_hex(text)) {
      std::cerr << "broadcast: upstream answer without a txid\n";
      return upstream_failed();
    }
    std::cerr << "broadcast: accepted\n";
    return {200, OJson{{"txid", text}}};
  }
  // A 400 is the upstream's verdict on the transaction, so its own words go back to the caller.
  // Any other status outside 2xx is reported as a service failure.
  if (reply.status == 400) {
    std::cerr << "broadcast: refused\n";
    return bad_request(text);
  }
  std::cerr << "broadcast: upstream status " << reply.status << "\n";
  return upstream_failed();
}

}  // namespace services
