#include "wallet_core/session/session.h"

#include <set>
#include <system_error>
#include <utility>

#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/coin_check.h"
#include "wallet_core/remote/refresh.h"
#include "wallet_core/remote/sync.h"
#include "wallet_core/secrets/atomic_file.h"
#include "wallet_core/secrets/private_file.h"
#include "wallet_core/secrets/setup_rules.h"
#include "wallet_core/secrets/wallet_file.h"

namespace wallet {
namespace {

// A value "present and not empty": what start-up takes as an existing wallet.
bool holds_something(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

bitcoin::SecureString secure(std::string_view s) { return bitcoin::SecureString(s.data(), s.size()); }

}  // namespace

const FeeEstimates& Snapshot::checked_fees() const {
  if (!fees) throw AnswerError(fee_fault);
  return *fees;
}

Snapshot RefreshTask::operator()() const {
  Snapshot s;
  s.number = number_;
  s.started = started_;
  RefreshScope scope;
  RefreshAnswers answers = refresh_answers(*acc_, *services_, hint_, scope);
  s.state = std::move(answers.state);
  s.receipts = std::move(answers.receipts);
  s.fees = answers.fees;
  s.fee_fault = std::move(answers.fee_fault);
  s.balance = balance_of(s.state.utxos);
  return s;
}

SendOutcome SendTask::operator()() const noexcept {
  SendOutcome o;
  o.ticket = ticket_;
  try {
    o.payment = payment_;
    const std::string id = services_->broadcast(payment_.tx.hex);
    const std::optional<Txid> txid = Txid::from_hex(id);
    if (!txid) throw AnswerError("Respuesta del servicio no válida: el identificador \"txid\" no es válido");
    verify_broadcast_txid(id, payment_.tx.txid);
    o.txid = *txid;
  } catch (...) {
    o.failure = std::current_exception();
  }
  return o;
}

Session::Session(std::shared_ptr<const Services> services) : services_(std::move(services)) {}

FolderLock Session::claim_folder() {
  FolderLock lock = FolderLock::take(DATA_DIR());
  if (lock.held()) (void)remove_stale_temporaries({WALLET_FILE(), PAYMENTS_FILE(), LABELS_FILE()});
  return lock;
}

bool Session::exists() { return holds_something(load_wallet()); }

bitcoin::SecureString Session::new_phrase() {
  const PlainText m(new_mnemonic());
  return secure(m.str());
}

WalletSecret Session::create(std::string_view typed_phrase, std::string_view passphrase, std::string_view password,
                             std::string_view repeat) const {
  WalletSecret secret;
  {
    const PlainText m(norm(typed_phrase));
    if (!valid_mnemonic(m.str())) throw FieldError(Field::phrase, BAD_PHRASE);
    secret.phrase = secure(m.str());
  }
  // Counted in code points and compared exactly as typed: blanks count.
  check_new_password(password, repeat);
  secret.passphrase = secure(passphrase);
  const Json box = seal_secret(secret, password);
  // Checked where the file is written, not only when setup was offered: a
  // wallet saved since (another window, a file copied in) is never replaced.
  if (save_new_wallet(box)) return secret;
  // A file holding an empty value is no wallet (start-up offers setup over
  // it): kept under another name, then the new wallet takes its place.
  if (exists()) throw ValueError(WALLET_EXISTS);
  std::error_code ec;
  (void)set_aside(WALLET_FILE(), ec);
  if (ec) throw std::system_error(ec, "set aside " + WALLET_FILE().string());
  if (!save_new_wallet(box)) throw ValueError(WALLET_EXISTS);
  return secret;
}

WalletSecret Session::read_secret(std::string_view password) const { return open_secret(load_wallet(), password); }

void Session::open(WalletSecret secret) {
  std::shared_ptr<const Account> acc;
  {
    const PlainText m(secret.phrase), p(secret.passphrase);
    acc = std::make_shared<const Account>(m.str(), p.str(), "main");
  }
  acc_ = std::move(acc);
  watch_ = acc_->public_view();
  secret_ = std::move(secret);
  open_record();
  open_labels();
}

void Session::lock() {
  acc_.reset();
  secret_.reset();      // SecureString wipes itself
  record_book_.close();  // and so do the keys
  labels_book_.close();
  labels_ = LabelStore{};
  // A broadcast still running ends in sent() all the same; nothing may wait
  // for it across a lock.
  sending_ = 0;
}

std::optional<std::string> Session::show_receive(std::uint32_t i) {
  recv_ = i;
  if (!acc_) return std::nullopt;
  return acc_->address(RECEIVE, i);
}

std::optional<RefreshTask> Session::task_for(std::shared_ptr<const PublicAccount> acc) {
  ScanHint hint;
  if (state_) hint = state_->next;
  return RefreshTask(std::move(acc), services_, ++refreshes_started_, std::move(hint));
}

std::optional<RefreshTask> Session::refresh_task() {
  if (!acc_) return std::nullopt;
  return task_for(acc_->public_view());
}

std::optional<RefreshTask> Session::watch_task() {
  if (!watch_) return std::nullopt;
  return task_for(watch_);
}

std::vector<Notice> Session::take_news() { return std::exchange(news_pending_, {}); }

bool Session::apply(const Snapshot& s) {
  if (s.number < last_applied_) return false;
  last_applied_ = s.number;
  state_ = s.state;
  receipts_ = s.receipts;
  if (s.fees) fees_ = s.fees;
  for (Notice& n : news_.note(s.state, is_open())) news_pending_.push_back(std::move(n));
  if (news_pending_.size() > MAX_NEWS)
    news_pending_.erase(news_pending_.begin(), news_pending_.end() - static_cast<std::ptrdiff_t>(MAX_NEWS));
  pending_.settle(s.state, s.started);
  // A chosen coin that is gone (spent, or replaced) stays unchosen.
  std::set<Outpoint> present;
  for (const Utxo& u : spendable()) present.insert(Outpoint::of(u));
  std::erase_if(chosen_, [&](const Outpoint& c) { return !present.count(c); });
  // Only which payments to forget first depends on it: a failed write costs
  // nothing now and is made good by the next one.
  if (record_.settle(s.state)) record_unsaved_ = true;
  if (record_unsaved_) (void)save_record();
  return true;
}

std::string Session::tx_page_url(const std::string& txid) const { return services_->tx_page_url(txid); }

}  // namespace wallet
