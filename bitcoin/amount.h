// Amounts in satoshis: the consensus ceiling and the dust floor the wallet
// keeps to. Plain constants; safe from any thread.
#pragma once

#include <cstdint>

namespace bitcoin {

// All the bitcoin there will ever be: no amount, and no sum of the amounts of
// one transaction, may exceed it. Sums of values within it stay far from the
// int64 limits.
inline constexpr std::int64_t MAX_MONEY = 21'000'000LL * 100'000'000LL;

// The wallet creates no output below this many satoshis (the dust limit of a
// P2PKH output at the default relay rate, the highest of the common forms).
inline constexpr std::int64_t DUST = 546;

}  // namespace bitcoin
