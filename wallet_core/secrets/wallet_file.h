// The wallet file on disk: where it lives, writing it atomically and reading
// it back. Interface thread only in the program; the functions share no state.
#pragma once

#include <cstddef>
#include <filesystem>

#include "wallet_core/json_text.h"

namespace wallet {

// ~/.torvale_wallet and ~/.torvale_wallet/wallet.json, from $HOME at the
// moment of the call (tests point HOME at a temporary folder); without HOME,
// the user database's home directory.
std::filesystem::path DATA_DIR();
std::filesystem::path WALLET_FILE();

// The largest wallet file load_wallet reads; a real one is well under 1 KiB.
inline constexpr std::size_t MAX_WALLET_FILE = 1u << 20;

// Writes the box atomically: temporary file (mode 600) in DATA_DIR (mode 700,
// created so or tightened when looser), flushed,
// renamed over WALLET_FILE. On any failure the previous file stays whole and
// the failure (std::filesystem::filesystem_error / std::system_error) passes on.
// The file text is dump_json(box), without a trailing newline.
void save_wallet(const Json& box);

// save_wallet for a wallet that is new: the same file, put in place only
// while nothing is at WALLET_FILE, in one step of the file system, so that a
// wallet saved meanwhile (by another window, say) is never replaced. Returns
// false, writing nothing, when something is there; throws as save_wallet
// for any other failure.
bool save_new_wallet(const Json& box);

// The parsed content of WALLET_FILE, or null when there is no file. Never
// creates anything and never blocks. Throws ValueError when the path holds
// anything but a regular file (folder, link, FIFO, device) or a file above
// MAX_WALLET_FILE, std::system_error if the file can't be read, ValueError
// with the parser's description if it is not valid JSON.
Json load_wallet();

}  // namespace wallet
