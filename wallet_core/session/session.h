// One running wallet, without any widget: the unlocked secret, the open
// Account, the last wallet state and fee estimates, the receive index shown,
// the record of the payments it made, the user's labels and frozen coins,
// the coins chosen for the next payment, and the outside services it talks
// to. The window is a skin over it.
// Threads: a Session belongs to one thread (the interface thread in the
// program) and is never locked. Its slow steps are handed out as tasks
// (session_tasks.h) that never touch it; their results come back to the
// owning thread (apply, sign_payment, sign_replacement, sent). Sealing,
// opening, signing and writing the record run synchronously.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bitcoin/secure.h"
#include "wallet_core/book/bip329.h"
#include "wallet_core/book/coin_rows.h"
#include "wallet_core/book/labels.h"
#include "wallet_core/book/news.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/paying/balance.h"
#include "wallet_core/paying/fee_bump.h"
#include "wallet_core/paying/payment_record.h"
#include "wallet_core/paying/pending_spends.h"
#include "wallet_core/paying/tx_builder.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/prev_tx.h"
#include "wallet_core/remote/services_seam.h"
#include "wallet_core/secrets/folder_lock.h"
#include "wallet_core/secrets/sealed_book.h"
#include "wallet_core/secrets/sealed_doc.h"
#include "wallet_core/secrets/secret.h"
#include "wallet_core/session/session_tasks.h"
#include "wallet_core/txid.h"

namespace wallet {

// Why create() saved nothing: a wallet file was there.
inline constexpr char WALLET_EXISTS[] =
    "Ya hay una wallet guardada en este equipo; no se ha sustituido. Cierra el programa y vuelve a abrirlo "
    "para desbloquearla.";

class Session {
 public:
  // The program passes http_services(); tests pass a stand-in.
  explicit Session(std::shared_ptr<const Services> services);

  // --- The wallet's folder, held for the program's life ---

  // Takes the lock of the wallet's folder (DATA_DIR, FolderLock) that keeps
  // a second program off it and, when it is held, removes the temporaries a
  // save killed half-way left beside the wallet file, the record and the
  // labels. When another program holds it, the lock returned is not held and
  // nothing is removed (its saves may be under way). Throws
  // std::system_error when the folder cannot be made or locked.
  static FolderLock claim_folder();

  // --- The wallet file (WALLET_FILE, from $HOME at the time of the call) ---

  // True when the file holds a value present and not empty (a non-empty
  // object in practice). False without a file. Throws what load_wallet
  // throws for a file that cannot be read or parsed.
  static bool exists();

  // A new 12-word phrase, in a buffer that wipes itself.
  static bitcoin::SecureString new_phrase();

  // Checks, in this order, and seals the secret into a new wallet file.
  // Throws FieldError(Field::phrase, "Frase semilla no válida") when
  // norm(typed_phrase) is not a valid phrase, FieldError(Field::password,
  // "La contraseña debe tener 8+ caracteres y coincidir") when password has
  // fewer than 8 code points or differs from repeat (blanks count),
  // ValueError(WALLET_EXISTS) when a wallet file is there when it is written
  // (never replaced; one holding an empty value is set aside first, as
  // start-up does not count it as a wallet), what load_wallet throws for one
  // that cannot be read; a failure to write passes through. Returns the
  // secret (phrase normalised) without opening it.
  WalletSecret create(std::string_view typed_phrase, std::string_view passphrase, std::string_view password,
                      std::string_view repeat) const;

  // The secret in the wallet file, opened with password: also the way to
  // check a password again. Throws ValueError for a wrong password, a file
  // that is gone, damaged (a box or secret lacking a member) or no longer
  // JSON; a failure to read the file passes through as its own type.
  WalletSecret read_secret(std::string_view password) const;

  // create's checks, in create's order and with its messages, without
  // sealing anything: setup runs them before asking for the backup check.
  static void check_setup(std::string_view typed_phrase, std::string_view password, std::string_view repeat);

  // Re-seals the secret in the wallet file under fresh, with a new salt and
  // nonce. Throws ValueError("La contraseña debe tener 8+ caracteres y
  // coincidir") for a new password that create would refuse, then what
  // read_secret throws for current ("Contraseña incorrecta"), then a write
  // failure as save_wallet throws it. On any failure the old file stays
  // whole and current stays the password.
  void change_password(std::string_view current, std::string_view fresh, std::string_view repeat) const;

  // --- Open and locked ---

  // Opens the account of the secret on the main network and keeps both, then
  // reads this computer's record of its payments (PAYMENTS_FILE) and the
  // labels (LABELS_FILE), each sealed under a key of the seed. A file that
  // cannot be read never stops the opening and never touches the wallet
  // file: a damaged one (or another wallet's) is set aside under a new name
  // and a new one begun, and take_record_notice / take_labels_notice say so.
  // Throws what Account throws, with nothing changed.
  void open(WalletSecret secret);
  // read_secret, then open.
  void unlock(std::string_view password) { open(read_secret(password)); }
  // Drops the account and the labels, and wipes the secret and the keys of
  // the record and the labels. The state, the fee estimates and the receive
  // index stay, and so does the account's public side for watch_task; a
  // refresh still running keeps only that side, so every private key goes
  // now.
  // Ends a sending state: a broadcast still running reports to sent() all
  // the same, and a payment it sends is recorded (and labelled) at the next
  // unlock.
  void lock();
  bool is_open() const { return acc_ != nullptr; }
  // The open account, or null while locked. Tasks hold its public side only.
  const std::shared_ptr<const Account>& account() const { return acc_; }
  // The open secret, or null while locked.
  const WalletSecret* secret() const { return secret_ ? &*secret_ : nullptr; }
  // Once after an open that met a record it could not read: what happened,
  // for the user. Nothing otherwise.
  std::optional<std::string> take_record_notice();
  // The payments this computer made and still keeps.
  const PaymentRecord& record() const { return record_; }

  // --- Receiving ---

  std::uint32_t receive_index() const { return recv_; }
  // Makes i the receive index shown; its address, or nothing while locked
  // (the index is set either way).
  std::optional<std::string> show_receive(std::uint32_t i);
  // The highest receive index the next scan is sure to watch: "next"[0] of
  // the last state (0 before any) + GAP - 1. "Nueva dirección" stops there,
  // since a payment to an address past it would never be seen.
  std::uint32_t receive_limit() const;

  // --- Refreshing ---

  // The work of a refresh for the open account, or nothing while locked.
  // Each task gets the next number.
  std::optional<RefreshTask> refresh_task();
  // The same for a refresh the wallet runs by itself to stay up to date:
  // also while locked, from the public side of the account opened last,
  // which a lock keeps for this alone (it holds no private key). Nothing
  // before the first open.
  std::optional<RefreshTask> watch_task();
  // True once an account was opened: watch_task has work from then on.
  bool watching() const { return watch_ != nullptr; }
  // Keeps a refresh's result: the state always (also while locked), the fee
  // estimates when usable, ends the pending payments it settles and marks
  // recorded payments it shows confirmed, and notes its news (take_news). A
  // result older than one already applied is dropped (false): a slow early
  // refresh must not bring back coins a later one saw spent.
  bool apply(const Snapshot& s);
  // What the refreshes applied since the last call brought that the user
  // should hear of (NewsWatch): a payment received, one of the wallet's
  // confirmed. The first refresh applied brings none; a notice made while
  // locked names no amount. Only the last MAX_NEWS wait to be taken.
  std::vector<Notice> take_news();
  static constexpr std::size_t MAX_NEWS = 16;
  // The state of the last completed refresh, or nothing before the first.
  const std::optional<WalletState>& state() const { return state_; }
  // The last usable fee estimates, or nothing.
  const std::optional<FeeEstimates>& fees() const { return fees_; }

  // --- Paying ---

  // The wallet's coins, which the balance counts: the last state's, less
  // those pending payments spent, plus their change. Empty before the first
  // refresh.
  std::vector<Utxo> spendable() const;
  // The coins a payment or a speed-up may take: spendable() without the
  // frozen ones.
  std::vector<Utxo> payable() const;
  // balance_of(spendable()), with the frozen part; what the window shows.
  Balance balance() const;

  // Nothing when no refresh has completed yet or the wallet is locked.
  // Otherwise refuses while a broadcast is in flight, then reads the rate
  // ("Indica una comisión (sat/vB)" when empty), then the amount (0 when
  // form.all), then refuses a rate outside 1..2000 ("Comisión inválida"),
  // then the destination (address_message), then plans from exactly the
  // chosen coins (plan_tx_from) when some are chosen, otherwise from
  // payable() (plan_unfrozen: frozen_refusal when only the frozen coins
  // would pay), with the change index after the highest used or pending
  // one; form.label, cleaned, goes with the plan. Throws ValueError with the
  // user's message for every refusal, a FieldError naming the field it is
  // about (the planners' refusals: Field::amount). Signs nothing.
  std::optional<PaymentPlan> plan_payment(const PaymentForm& form) const;
  // The check of the plan's coins, or nothing while locked.
  std::optional<CoinCheckTask> check_task(const PaymentPlan& plan) const;
  // Signs a checked plan; nothing while locked (locked during the check).
  // Throws ValueError for a change address that does not decode.
  std::optional<Payment> sign_payment(const CheckedPlan& checked) const;
  // The text of p's confirmation (payment_text), its fee notes judged
  // against the last "fast" estimate.
  std::string payment_confirmation(const Payment& p) const;
  // The commit of a signed payment or replacement, in two halves: the
  // broadcast and the check of the answered id (send_task, run on any
  // thread), then sent() with its outcome. From send_task until that sent()
  // (or a lock), sending() is true and planning refuses.
  SendTask send_task(const Payment& p);
  bool sending() const { return sending_ != 0; }
  // Ends the sending state of o's send on every path, then: when the network
  // took the transaction, records it in this computer's record (sealed; kept
  // in memory until the next unlock while locked), counts its coins as spent
  // and its change as ours until a refresh shows it (or
  // PendingSpends::UNSEEN_LIMIT passes), drops an earlier pending payment
  // spending any of its coins (it replaces that one), and returns its id;
  // otherwise rethrows the broadcast's failure, nothing else changed.
  Sent sent(const SendOutcome& o);

  // The explorer's web page for a transaction.
  std::string tx_page_url(const std::string& txid) const;

  // --- Replacing a stuck payment (session_fee_bump.cpp) ---

  // True when the wallet is open and the last state's history lists txid as
  // an unconfirmed payment of ours (replaceable, fee_bump.h): one in the
  // record, or one made elsewhere whose confirmation then shows every output;
  // never one the record marks as replaced (replaced_by), so only the newest
  // of a family of replacements is offered.
  bool can_replace(const Txid& txid) const;
  // The payment of ours that replaced txid, as this computer's record says
  // (PaymentRecord::replacement_of; for a payment made elsewhere, once its
  // bytes have been read); nothing for a payment that stands, as far as the
  // record knows.
  std::optional<Txid> replaced_by(const Txid& txid) const;
  // Reading the payment txid in the background; nothing when can_replace is
  // false.
  std::optional<StuckTask> stuck_task(const Txid& txid) const;
  // The rate to offer: preset_rate with the last "fast" estimate.
  double replacement_preset(const StuckPayment& s) const;
  // Plans the replacement of s at rate (sat/vB): a speed-up that may add
  // confirmed coins the wallet can spend (none that a pending payment
  // spends), or a cancellation; any new change goes to a change index no
  // payment, done or pending, holds. Nothing while locked or before a
  // refresh. Throws ValueError while sending, when a payment of ours in the
  // record already replaced s (PaymentRecord::replacement_of: whatever the
  // services show, s is never replaced again), when a pending payment spends
  // an output of s (that one must be replaced instead), and the ValueErrors
  // of plan_speed_up and plan_cancel. The task checks the added coins.
  std::optional<ReplacementCheckTask> plan_replacement(const StuckPayment& s, BumpKind kind, double rate) const;
  // Signs a checked replacement; nothing while locked. Throws ValueError as
  // plan_replacement does when s has been replaced since.
  std::optional<Bump> sign_replacement(const CheckedReplacement& checked) const;
  // The text of b's confirmation (replacement_text), with the last "fast".
  std::string replacement_confirmation(const Bump& b) const;

  // --- Labels and coin control (session_labels.cpp) ---

  // The labels of the open wallet (empty while locked).
  const LabelStore& labels() const { return labels_; }
  // Once after an open that met a labels file it could not read: what
  // happened, for the user. Nothing otherwise.
  std::optional<std::string> take_labels_notice();
  // Sets the label of a transaction, an address or a coin (clean_label'd;
  // an empty one removes it) and saves the labels at once. Throws
  // ValueError while locked, past LabelStore::MAX_TEXT, and when the file
  // cannot be written; the labels are then as they were.
  void label_tx(const Txid& txid, std::string_view text);
  void label_address(const std::string& address, std::string_view text);
  void label_coin(const Outpoint& coin, std::string_view text);
  // Freezes a coin (no payment nor speed-up takes it; it leaves the chosen
  // ones) or thaws it, and saves at once. Throws as label_tx does.
  void freeze(const Outpoint& coin, bool frozen);

  // What the history shows for h: its own label, or else the labels of the
  // receive addresses it paid (from_address then true).
  struct HistoryLabel {
    std::string text;
    bool from_address = false;
  };
  HistoryLabel history_label(const HistoryEntry& h) const;
  // The wallet's coins (spendable()) as the coin list shows them, newest
  // first (coin_rows).
  std::vector<CoinRow> coins() const;

  // Marks a coin chosen for the next payment, or not. A coin that is frozen
  // or not among spendable() is never chosen. The choice lasts until the
  // coin is spent, frozen or unchosen, and is not saved.
  void choose(const Outpoint& coin, bool chosen);
  // The chosen coins still spendable and not frozen.
  std::vector<Utxo> chosen_coins() const;

  // Writes the labels to path as a BIP-329 file (atomically, mode 600) and
  // returns its number of lines. Throws ValueError while locked, and
  // std::system_error when the file cannot be written.
  std::size_t export_labels(const std::filesystem::path& path) const;
  // Reads a BIP-329 file (at most MAX_LABEL_IMPORT bytes, never through a
  // link) and plans taking every line meant for this wallet, all or nothing:
  // the labels as they would be, and how many coins the import freezes and
  // thaws. Changes nothing. Throws ValueError while locked, before the first
  // refresh (which says what is this wallet's), for a path that is no
  // regular file or too big, for a malformed line (naming it) and past the
  // bound; std::system_error when the file cannot be read.
  LabelImportPlan plan_label_import(const std::filesystem::path& path) const;
  // Takes a planned import: saves the labels it planned. Throws ValueError
  // while locked, when the labels changed after it was planned (it must be
  // planned and counted again) and when they cannot be saved; the labels
  // are then as they were.
  void import_labels(const LabelImportPlan& plan);

 private:
  std::shared_ptr<const Services> services_;
  std::optional<WalletSecret> secret_;
  std::shared_ptr<const Account> acc_;
  // The public side of the account opened last, kept across a lock for
  // watch_task.
  std::shared_ptr<const PublicAccount> watch_;
  std::optional<WalletState> state_;
  std::optional<FeeEstimates> fees_;
  std::uint32_t recv_ = 0;
  std::uint64_t refreshes_started_ = 0;
  std::uint64_t last_applied_ = 0;
  NewsWatch news_;
  std::vector<Notice> news_pending_;
  std::optional<RefreshTask> task_for(std::shared_ptr<const PublicAccount> acc);
  PendingSpends pending_;
  // The ticket of the send in flight, 0 for none; each send_task takes the
  // next one, so a send that ends after a lock cannot end a later one.
  std::uint64_t sending_ = 0;
  std::uint64_t sends_started_ = 0;
  // This computer's record of its payments and its sealed file: the book
  // remembers whose it is (the account key's public half), so that entries
  // sent while locked reach the file at the next unlock of the same wallet
  // only.
  PaymentRecord record_;
  SealedBook record_book_{PAYMENTS_PURPOSE, PAYMENTS_FILE, &Session::record_trouble};
  bool record_unsaved_ = false;
  static std::string record_trouble(const SealedBook::Trouble& t);
  void open_record();
  // Throws ValueError when the record shows s replaced already.
  void refuse_replaced(const StuckPayment& s) const;
  // Writes the record; the failure's text, or empty.
  std::string save_record();

  // The labels and frozen coins of the open wallet and their sealed file;
  // payment labels given while locked wait in labels_unsaved_ for the next
  // unlock of the same wallet.
  LabelStore labels_;
  SealedBook labels_book_{LABELS_PURPOSE, LABELS_FILE, &Session::labels_trouble};
  std::vector<std::pair<Txid, std::string>> labels_unsaved_;
  static std::string labels_trouble(const SealedBook::Trouble& t);
  // Counts every change of labels_, so that a planned import is taken only
  // over the labels it was counted against.
  std::uint64_t labels_version_ = 0;
  std::set<Outpoint> chosen_;
  Receipts receipts_;
  void open_labels();
  // Saves next in the labels file and makes it the labels; throws ValueError
  // with why it could not, the labels left as they were.
  void commit_labels(LabelStore next);
  // Previous transactions, checked against their txid; kept for the
  // Session's life (a transaction never changes) and shared with tasks.
  std::shared_ptr<PrevTxCache> prev_txs_ = std::make_shared<PrevTxCache>();
};

}  // namespace wallet
