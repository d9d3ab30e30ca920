// Reading what a service answers within bounds set per kind of answer: how
// many bytes are read at all, how many JSON values they may hold and how
// deep these may nest. Honest answers stay far below each bound; a hostile
// one costs a bounded read and a pass that builds nothing. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "wallet_core/errors.h"
#include "wallet_core/json_text.h"

namespace wallet {

struct AnswerLimit {
  std::size_t bytes;     // largest body read (http_exchange's max_body)
  std::size_t elements;  // values of any kind plus object members
  int depth;             // arrays and objects inside one another
};

namespace answer_detail {
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
// Esplora's transaction items nest about 5 deep (list, transaction, inputs,
// input, previous output) and the backend's reports add 3 on top; nothing a
// service honestly sends comes near 32. Honest answers spend well over 8
// bytes of text per value.
constexpr int DEPTH = 32;
}  // namespace answer_detail

// The backend's reports for a batch of 20 addresses, each with its coins and
// transactions.
inline constexpr AnswerLimit ANSWER_ADDRESS_BATCH{16 * answer_detail::MiB, 2u << 20, answer_detail::DEPTH};
// One page of an address's transactions from the explorer: at most 25
// confirmed and 50 unconfirmed items, which even for the largest standard
// transactions stays within a few MiB.
inline constexpr AnswerLimit ANSWER_TX_PAGE{8 * answer_detail::MiB, 1u << 20, answer_detail::DEPTH};
// An address's coins from the explorer.
inline constexpr AnswerLimit ANSWER_COINS{4 * answer_detail::MiB, 512u << 10, answer_detail::DEPTH};
// One raw transaction, {"hex": ...} or the hex text itself: at most the
// 4 000 000-byte block weight limit, written as hex, and a little framing.
inline constexpr AnswerLimit ANSWER_RAW_TX{8 * answer_detail::MiB + 64 * answer_detail::KiB, 64, answer_detail::DEPTH};
// An address's summary, fee estimates, a broadcast's answer.
inline constexpr AnswerLimit ANSWER_SMALL{256 * answer_detail::KiB, 32u << 10, answer_detail::DEPTH};
// Anything else.
inline constexpr AnswerLimit ANSWER_ANY = ANSWER_TX_PAGE;

// An answer past the depth or count bound of its kind: valid JSON, maybe, but
// nothing an honest service sends.
class AnswerBoundsError : public ValueError {
 public:
  using ValueError::ValueError;
};

// Parses text as JSON within limit (its bytes bound is the caller's to apply
// when reading). A first pass counts values and nesting without building
// anything; only text within both bounds is then parsed into a tree. Throws
// AnswerBoundsError saying which bound was passed, or ValueError with the
// parser's description when the text is not valid JSON, as parse_json does.
Json parse_answer(std::string_view text, const AnswerLimit& limit);

}  // namespace wallet
