// The public side of the account: its receive and change chain keys without
// any secret, which is all that deriving addresses needs. Whatever only
// derives addresses (a refresh running in the background) holds one of these
// instead of the Account, so that locking the wallet leaves no private key
// behind however long such a task runs.
// Immutable once built: safe to read from several threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "bitcoin/bip32_public.h"
#include "wallet_core/keys/network.h"

namespace wallet {

class PublicAccount {
 public:
  // From the account's two chain-level public keys (path/0 and path/1).
  // Throws std::invalid_argument for a key that is not a valid point.
  PublicAccount(Network net, const bitcoin::ExtPubKey& receive, const bitcoin::ExtPubKey& change);

  // The compressed public key at path/chain/index. Throws
  // std::invalid_argument for a chain other than 0 or 1, or an index of 2^31
  // or more.
  bitcoin::PubKey pubkey(int chain, std::uint32_t index) const;

  // The P2WPKH (bech32) address at path/chain/index, with net.hrp as prefix.
  // Throws as pubkey() does.
  std::string address(int chain, std::uint32_t index) const;

  const Network net;

 private:
  bitcoin::ParentPubKey chains_[2];
};

}  // namespace wallet
