/*
 * Derives addresses from two chain-level public keys; address() hashes the key that pubkey()
 * derives, so both go through the same argument checks.
 */
#include "wallet_core/keys/public_account.h"

#include <stdexcept>
#include <utility>

#include "bitcoin/bech32.h"
#include "bitcoin/hash.h"

namespace wallet {

PublicAccount::PublicAccount(Network n, const bitcoin::ExtPubKey& receive, const bitcoin::ExtPubKey& change)
    : net(std::move(n)), chains_{bitcoin::ParentPubKey(receive), bitcoin::ParentPubKey(change)} {}

bitcoin::PubKey PublicAccount::pubkey(int chain, std::uint32_t index) const {
  // Comes before the array access because chain indexes chains_ directly: a 2 would read past its
  // end.
  if (chain != 0 && chain != 1) throw std::invalid_argument("chain must be 0 or 1");
  if (index >= bitcoin::HARDENED) throw std::invalid_argument("index must be below 2^31");
  return chains_[chain].derive(index).pubkey;
}

std::string PublicAccount::address(int chain, std::uint32_t index) const {
  return bitcoin::bech32::segwit_address(net.hrp, 0, bitcoin::hash160(pubkey(chain, index)));
}

}  // namespace wallet
