/*
 * Carries a wallet from its sealed file to a broadcast payment. open installs the account that
 * refresh_task and prepare_payment depend on, and apply stores the state whose coins and change
 * index prepare_payment uses. Locked, or before a first apply where state is needed, these steps
 * return nothing instead of throwing. Tasks own what they use, so they run without touching the
 * Session.
 */
#include "wallet_core/session.h"

#include <utility>

#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/sync.h"
#include "wallet_core/tx_builder.h"
#include "wallet_core/wallet_file.h"

namespace wallet {
namespace {

constexpr const char* kBadPhrase = "Frase semilla no válida";
constexpr const char* kBadPassword = "La contraseña debe tener 8+ caracteres y coincidir";

// A value "present and not empty": what start-up takes as an existing wallet.
bool holds_something(const Json& v) {
  // A missing file loads as null and falls to the default, so it counts as no wallet, just like
  // {}, 0 or "".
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
  s.state = sync(*acc_, [this](const std::vector<std::string>& batch) { return services_->fetch_addrs(batch); });
  const Json answer = services_->fees();
  s.balance = balance_of(s.state.utxos);
  // Only the reading of the answer is guarded. A failed fees() request above throws out of the
  // task, and the synchronised state is lost with it.
  try {
    s.fees = read_fee_estimates(answer);
  } catch (const AnswerError& e) {
    s.fee_fault = e.what();
  }
  return s;
}

Txid SendTask::operator()() const {
  const std::string id = services_->broadcast(hex_);
  // broadcast has already returned without an error here, so a failure of this check does not show
  // that the transaction was refused.
  const std::optional<Txid> txid = Txid::from_hex(id);
  if (!txid) throw AnswerError("Respuesta del servicio no válida: el identificador \"txid\" no es válido");
  return *txid;
}

Session::Session(std::shared_ptr<const Services> services) : services_(std::move(services)) {}

bool Session::exists() { return holds_something(load_wallet()); }

bitcoin::SecureString Session::new_phrase() {
  const PlainText m(new_mnemonic());
  return secure(m.str());
}

WalletSecret Session::create(std::string_view typed_phrase, std::string_view passphrase,
                             std::string_view password, std::string_view repeat) const {
  WalletSecret secret;
  {
    // The normalised phrase is what gets checked, sealed and returned; the block ends this plain
    // copy before the password is judged.
    const PlainText m(norm(typed_phrase));
    if (!valid_mnemonic(m.str())) throw ValueError(kBadPhrase);
    secret.phrase = secure(m.str());
  }
  // Counted in code points and compared exactly as typed: blanks count.
  if (code_points(password) < 8 || password != repeat) throw ValueError(kBadPassword);
  secret.passphrase = secure(passphrase);
  save_wallet(seal_secret(secret, password));
  return secret;
}

WalletSecret Session::read_secret(std::string_view password) const {
  return open_secret(load_wallet(), password);
}

void Session::open(WalletSecret secret) {
  // Built in a local first, so a throw from Account leaves acc_ and secret_ as they were.
  std::shared_ptr<const Account> acc;
  {
    const PlainText m(secret.phrase), p(secret.passphrase);
    acc = std::make_shared<const Account>(m.str(), p.str(), "main");
  }
  acc_ = std::move(acc);
  secret_ = std::move(secret);
}

void Session::lock() {
  // Drops only this reference: whoever copied the pointer from account() keeps the account alive.
  acc_.reset();
  secret_.reset();  // SecureString wipes itself
}

std::optional<std::string> Session::show_receive(std::uint32_t i) {
  recv_ = i;
  if (!acc_) return std::nullopt;
  return acc_->address(0, i);
}

std::optional<RefreshTask> Session::refresh_task() const {
  if (!acc_) return std::nullopt;
  return RefreshTask(acc_->public_view(), services_);
}

void Session::apply(const Snapshot& s) {
  state_ = s.state;
  // A snapshot without fees leaves the earlier estimates standing, although the state is replaced.
  if (s.fees) fees_ = s.fees;
}

std::optional<Payment> Session::prepare_payment(const PaymentForm& form) const {
  if (!state_ || !acc_) return std::nullopt;
  if (form.fee.empty()) throw ValueError("Indica una comisión (sat/vB)");
  const double rate = read_number(form.fee, "la comisión");
  // Both numbers are read before the rate is judged, so an unreadable amount
  // is reported first.
  const std::int64_t amount = form.all ? 0 : parse_sats(form.amount, "el importe");
  // The negated range also refuses NaN, which fails both comparisons; 1 and 2000 themselves pass.
  if (!(rate >= 1 && rate <= 2000)) throw ValueError("Comisión inválida");
  // With next[1] at 5, change goes to index 5 of chain 1. Payments prepared before another apply
  // get that same address.
  const std::string change = acc_->address(1, state_->next.at(1));
  return Payment{build_tx(*acc_, state_->utxos, form.to, amount, rate, change, form.all), form.to};
}

SendTask Session::send_task(const Payment& p) const { return SendTask(p.tx.hex, services_); }

std::string Session::tx_page_url(const std::string& txid) const { return services_->tx_page_url(txid); }

}  // namespace wallet
