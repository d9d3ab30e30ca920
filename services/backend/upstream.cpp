#include "services/backend/upstream.h"

#include <regex>

#include <httplib.h>

#include "services/backend/upstream_budget.h"

namespace services {

namespace {

// No Esplora answer the wallet needs comes near this; it bounds what a
// misbehaving upstream can make us hold.
constexpr std::size_t kMaxAnswer = 8 << 20;

}  // namespace

Upstream::Upstream(const std::string& root, std::chrono::seconds timeout, std::string ca_file)
    : timeout(timeout), ca_file(std::move(ca_file)) {
  static const std::regex form(R"(^(https?://[^/?#]+)(/[^?#]*)?$)");
  std::smatch m;
  if (!std::regex_match(root, m, form)) throw std::invalid_argument("upstream must look like http://host:port/api");
  origin = m[1].str();
  prefix = m[2].str();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
}

UpstreamSession::UpstreamSession(const Upstream& up)
    : prefix_(up.prefix), cli_(std::make_unique<httplib::Client>(up.origin)), budget_(up.budget) {
  auto secs = static_cast<time_t>(up.timeout.count());
  cli_->set_connection_timeout(secs, 0);
  cli_->set_read_timeout(secs, 0);
  cli_->set_write_timeout(secs, 0);
  cli_->set_keep_alive(true);
  // Headers and body leave in separate writes: without this, each request on
  // the kept-alive connection waits for the upstream's delayed ACK (~40 ms).
  cli_->set_tcp_nodelay(true);
  cli_->set_follow_location(false);
  cli_->enable_server_certificate_verification(true);
  if (!up.ca_file.empty()) cli_->set_ca_cert_path(up.ca_file.c_str());
}

UpstreamSession::~UpstreamSession() = default;

UpstreamReply UpstreamSession::get_text(const std::string& path) {
  std::string body;
  bool too_large = false;
  UpstreamBudget::Bytes charged = UpstreamBudget::Bytes::Ok;
  // Each piece is charged to the request as it arrives, so that a request
  // past its bound, or one that has given up, stops reading at once.
  auto res = cli_->Get(prefix_ + path, [&](const char* data, std::size_t len) {
    if (body.size() + len > kMaxAnswer) {
      too_large = true;
      return false;
    }
    if (budget_ && (charged = budget_->take_bytes(len)) != UpstreamBudget::Bytes::Ok) return false;
    body.append(data, len);
    return true;
  });
  if (charged == UpstreamBudget::Bytes::Abandoned) throw CallAbandoned("request given up");
  if (charged == UpstreamBudget::Bytes::TooLarge) throw UpstreamError("upstream answers too large in all");
  if (too_large) throw UpstreamError("upstream answer too large");
  if (!res) throw UpstreamError("upstream unreachable: " + httplib::to_string(res.error()));
  if (budget_) budget_->after_reply(res->status, res->get_header_value("Retry-After"));
  return {res->status, std::move(body)};
}

OJson UpstreamSession::get_json(const std::string& path) {
  UpstreamReply reply = get_text(path);
  if (reply.status < 200 || reply.status > 299)
    throw UpstreamError("upstream answered status " + std::to_string(reply.status));
  auto value = OJson::parse(reply.body, nullptr, false);
  if (value.is_discarded()) throw UpstreamError("upstream answer is not JSON");
  return value;
}

UpstreamReply UpstreamSession::post_text(const std::string& path, const std::string& body) {
  auto res = cli_->Post(prefix_ + path, body, "text/plain");
  if (!res) throw UpstreamError("upstream unreachable: " + httplib::to_string(res.error()));
  if (budget_) budget_->after_reply(res->status, res->get_header_value("Retry-After"));
  std::string answer = res->body;
  if (answer.size() > kMaxAnswer) answer.resize(kMaxAnswer);
  return {res->status, std::move(answer)};
}

}  // namespace services
