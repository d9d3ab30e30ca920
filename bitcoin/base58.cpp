#include "bitcoin/base58.h"

#include "bitcoin/hash.h"
#include "bitcoin/secure.h"

namespace bitcoin {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

}  // namespace

std::string base58_encode(ByteView bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // log(256) / log(58) < 1.38: an upper bound on the digits needed.
  const std::size_t size = (bytes.size() - zeros) * 138 / 100 + 1;
  // Base-58 digits, most significant first. It may hold key material
  // (extended private keys), so it is wiped.
  SecureBytes digits(size, 0);
  std::size_t length = 0;
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    int carry = bytes[i];
    std::size_t j = 0;
    for (auto it = digits.rbegin(); (carry != 0 || j < length) && it != digits.rend(); ++it, ++j) {
      carry += 256 * (*it);
      *it = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    length = j;
  }
  auto it = digits.begin() + static_cast<std::ptrdiff_t>(size - length);
  while (it != digits.end() && *it == 0) ++it;
  std::string out;
  out.reserve(zeros + static_cast<std::size_t>(digits.end() - it));
  out.assign(zeros, '1');
  for (; it != digits.end(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

std::string base58check_encode(ByteView payload) {
  SecureBytes full(payload.begin(), payload.end());
  Hash256 check = sha256d(payload);
  full.insert(full.end(), check.begin(), check.begin() + 4);
  wipe(check.data(), check.size());
  return base58_encode(full);
}

}  // namespace bitcoin
