// The texts the wallet screen, the send flow and the replacement of a stuck
// payment show, from the session's typed values. No Qt here, and nothing depends on the C or C++ locale.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wallet_core/amount_text.h"
#include "wallet_core/book/bip329.h"
#include "wallet_core/book/coin_rows.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/paying/balance.h"
#include "wallet_core/paying/fee_bump.h"
#include "wallet_core/paying/replacement_text.h"
#include "wallet_core/records.h"

namespace gui {

// "Saldo: <total> BTC", followed by "  (<unconfirmed> pendiente)" when some
// coins are unconfirmed, "  (<frozen> congelado)" when some are frozen, or
// "  (<unconfirmed> pendiente, <frozen> congelado)" for both.
std::string balance_text(const wallet::Balance& b);

// The same in its two parts, which the balance line never breaks inside:
// "Saldo: <total> BTC", and the part in parentheses (empty when there is
// none). balance_text joins them with two spaces.
struct BalanceParts {
  std::string total;
  std::string pending;
};
BalanceParts balance_parts(const wallet::Balance& b);

// The send form's line for coins chosen to pay: "Pagando con N monedas
// elegidas" ("1 moneda elegida"); empty for none.
std::string chosen_text(std::size_t n);

// The coin list's "Estado": "Congelada", "⚠ Posible rastreo", or empty.
std::string coin_state_text(const wallet::CoinRow& r);

// What an import of labels took and passed over, and how many coins it
// froze and thawed, for the user.
std::string labels_import_text(const wallet::LabelImport& found, std::size_t freezes, std::size_t thaws);

// The question asked before an import that thaws coins: how many it thaws
// (and freezes), and that thawed coins may be spent.
std::string labels_thaw_question(std::size_t freezes, std::size_t thaws);

// The history's date column: the block time in the local time zone as
// "%Y-%m-%d %H:%M", or "Sin confirmar" when there is no time (or time 0).
// Throws std::invalid_argument for a time the C library cannot convert.
std::string date_text(const std::optional<std::int64_t>& time);

// The four fee choices "<n> (fast)", "<n> (normal)", "<n> (slow)",
// "<n> (economy)", each number in its shortest form (20, 12.5).
std::vector<std::string> fee_choices(const wallet::FeeEstimates& fees);

// Speeding up or cancelling a stuck payment: the title of the dialog that
// asks the new rate ("Acelerar pago", "Cancelar pago"), its prompt, which
// starts with the rate the payment pays now (fee / vsize, two decimals), and
// the title of the confirmation that follows.
struct ReplacementTexts {
  std::string title;
  std::string prompt;
  std::string confirm_title;
};
ReplacementTexts replacement_texts(wallet::BumpKind kind, std::int64_t fee, std::int64_t vsize);

// Why a replacement is refused while a payment is being checked or sent: it
// may spend the coins the replacement would add.
inline constexpr char PAYMENT_UNDER_WAY[] = "Hay un envío en curso; espera a que termine.";

}  // namespace gui
