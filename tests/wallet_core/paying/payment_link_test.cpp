// BIP-21 payment links: what a pasted link fills in, and each way a link is
// refused with a message the user can act on.
#include <gtest/gtest.h>

#include <random>

#include "bitcoin/address.h"
#include "bitcoin/amount.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/payment_link.h"

namespace {

using wallet::PaymentLink;

// Written in lower case, as a decoder takes it; the first table also passes it in upper case, and
// bech32 allows either case but not a mix.
const std::string kAddr = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";  // BIP-173
const std::string kLegacy = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";        // the genesis block's

TEST(PaymentLink, LinksThatArePaid) {
  const struct {
    std::string link;
    // std::nullopt stands for a parameter that the link does not carry. The last row shows the
    // difference from one that is there but empty: "message=" gives "".
    PaymentLink want;
  } cases[] = {
      {"bitcoin:" + kAddr, {kAddr, std::nullopt, std::nullopt, std::nullopt}},
      {"bitcoin:" + kAddr + "?amount=0.001", {kAddr, 100'000, std::nullopt, std::nullopt}},
      {"BITCOIN:" + kAddr + "?amount=1", {kAddr, 100'000'000, std::nullopt, std::nullopt}},
      {"BitCoin:" + kLegacy + "?amount=20.3&label=Luke-Jr", {kLegacy, 2'030'000'000, "Luke-Jr", std::nullopt}},
      // Upper-case bech32, as QR codes carry it.
      {"BITCOIN:BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4?amount=.5",
       {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", 50'000'000, std::nullopt, std::nullopt}},
      {"bitcoin:" + kAddr + "?label=Caf%C3%A9%20Mar%C3%ADa&message=Pedido%20%2342%26b+c",
       {kAddr, std::nullopt, "Café María", "Pedido #42&b+c"}},
      {"bitcoin:" + kAddr + "?amount=0.00000001", {kAddr, 1, std::nullopt, std::nullopt}},
      {"bitcoin:" + kAddr + "?amount=21000000.00000000", {kAddr, 2'100'000'000'000'000, std::nullopt, std::nullopt}},
      {"bitcoin:" + kAddr + "?amount=00000000000007.", {kAddr, 700'000'000, std::nullopt, std::nullopt}},
      {"bitcoin:" + kAddr + "?amount=0%2E25", {kAddr, 25'000'000, std::nullopt, std::nullopt}},
      // Unknown parameters without "req-" are ignored; so are empty pairs.
      {"bitcoin:" + kAddr + "?somethingyoudontunderstand=50&&amount=2&lightning=lnbc1",
       {kAddr, 200'000'000, std::nullopt, std::nullopt}},
      // The first label counts.
      {"bitcoin:" + kAddr + "?label=a&label=b&message=", {kAddr, std::nullopt, "a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_TRUE(wallet::is_payment_link(c.link));
    // Catching here turns a refusal into a failure of this row alone; an exception that left the
    // loop would end the test before the remaining rows.
    try {
      EXPECT_EQ(wallet::parse_payment_link(c.link), c.want);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(PaymentLink, LinksThatAreRefused) {
  // Nine decimals are refused rather than rounded, since 0.000000001 BTC is a tenth of a satoshi.
  const std::string too_many = "El importe del enlace de pago tiene más de 8 decimales";
  // The limit itself is accepted by the table of paid links, and one satoshi more is refused here.
  // The row of many nines does not fit in 64 bits, so it must get this same message and not wrap
  // round to a smaller amount.
  const std::string too_big = "El importe del enlace de pago supera los 21 millones de BTC";
  const std::string zero = "El importe del enlace de pago debe ser mayor que cero";
  // One message covers every malformed number: a missing value, a lone point, signs, exponents, a
  // decimal comma, a second point and an encoded space.
  const std::string form =
      "El importe del enlace de pago no es válido: escriba cifras con un punto decimal, como 0.001";
  const std::string testnet = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
  std::string testnet_says;
  // The expected text is taken from the address decoder itself, so the last row checks that its
  // explanation reaches the user word for word, though as a ValueError.
  try {
    bitcoin::address_to_script(testnet);
  } catch (const bitcoin::AddressError& e) {
    testnet_says = e.what();
  }
  // An empty text would mean that the decoder took the address, leaving the last row without a
  // message to compare.
  ASSERT_FALSE(testnet_says.empty());

  const struct {
    std::string link;
    // The full message is compared, not just its start. In the second row "req-%70ay" must be
    // reported as "req-pay", so parameter names are decoded before they are judged and shown.
    std::string message;
  } cases[] = {
      {"bitcoin:" + kAddr + "?req-somethingyoudontunderstand=50",
       "El enlace de pago exige una condición que este monedero no admite (req-somethingyoudontunderstand)"},
      {"bitcoin:" + kAddr + "?amount=1&req-%70ay=1",
       "El enlace de pago exige una condición que este monedero no admite (req-pay)"},
      {"bitcoin:" + kAddr + "?amount=0.000000001", too_many},
      {"bitcoin:" + kAddr + "?amount=21000000.00000001", too_big},
      {"bitcoin:" + kAddr + "?amount=100000000", too_big},
      {"bitcoin:" + kAddr + "?amount=99999999999999999999999", too_big},
      {"bitcoin:" + kAddr + "?amount=0", zero},
      {"bitcoin:" + kAddr + "?amount=0.00000000", zero},
      {"bitcoin:" + kAddr + "?amount=", form},
      {"bitcoin:" + kAddr + "?amount", form},
      {"bitcoin:" + kAddr + "?amount=.", form},
      {"bitcoin:" + kAddr + "?amount=-1", form},
      {"bitcoin:" + kAddr + "?amount=+1", form},
      {"bitcoin:" + kAddr + "?amount=1e3", form},
      {"bitcoin:" + kAddr + "?amount=0,5", form},
      {"bitcoin:" + kAddr + "?amount=1.2.3", form},
      {"bitcoin:" + kAddr + "?amount=%201", form},
      {"bitcoin:" + kAddr + "?amount=NaN", form},
      {"bitcoin:" + kAddr + "?amount=1&amount=1", "El enlace de pago indica el importe más de una vez"},
      {"bitcoin:" + kAddr + "?label=50%", "El enlace de pago tiene un carácter codificado con % no válido"},
      {"bitcoin:" + kAddr + "?label=%zz", "El enlace de pago tiene un carácter codificado con % no válido"},
      {"bitcoin:", "El enlace de pago no contiene una dirección"},
      {"bitcoin:?amount=1", "El enlace de pago no contiene una dirección"},
      {"bitcoin:" + testnet + "?amount=1", testnet_says},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Only ValueError counts as a refusal; an exception of another kind leaves the loop and fails
    // the test.
    try {
      const PaymentLink got = wallet::parse_payment_link(c.link);
      ADD_FAILURE() << "accepted, address " << got.address;
    } catch (const wallet::ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(PaymentLink, TextWithoutTheSchemeIsNotALink) {
  // The scheme has to be the very first characters, colon included: a leading space is not
  // skipped, and a bare address is not a link. The items are std::string because a braced list in
  // a range-for needs a single element type.
  for (const std::string& text : {kAddr, std::string("bitcoin"), std::string("bitcoin;") + kAddr,
                                  std::string(" bitcoin:") + kAddr, std::string("litecoin:") + kAddr, std::string("")})
    EXPECT_FALSE(wallet::is_payment_link(text)) << text;
}

// Whatever the text, parsing either gives a link the send form can pay or a
// refusal the user can read: never a crash, a read past the end or another
// kind of failure. Texts: every cut of real links (the scheme itself cut
// short included), every one-byte change of them, and random bytes with and
// without the scheme in front.
TEST(PaymentLink, AnyTextIsReadOrRefusedWithAMessage) {
  // The second link ends in a required parameter that is not supported, so it is refused when
  // whole while some of its shorter cuts are payable. Both outcomes are thus reached from nearly
  // the same text.
  const std::vector<std::string> links = {
      "bitcoin:" + kAddr + "?amount=0.001&label=Caf%C3%A9&message=Pedido%20%2342",
      "BITCOIN:" + kLegacy + "?amount=20.3&req-x=1",
  };
  // The null byte needs the count-and-character constructor: built from a literal, the string
  // would stop at the null and be empty.
  std::vector<std::string> texts = {"", "b", "bitcoin", "bitcoin;", "BITCOIN", std::string(1, '\0'), kAddr};
  for (const std::string& link : links) {
    // The bound is inclusive, so the cuts run from the empty text to the whole link.
    for (std::size_t n = 0; n <= link.size(); ++n) texts.push_back(link.substr(0, n));
    // The replacements are mostly the characters that carry meaning in a link, plus a null and a
    // byte that is not valid UTF-8. Each lands on every position, the scheme and the address
    // included.
    for (std::size_t i = 0; i < link.size(); ++i)
      for (const char c : {'\0', '%', '?', '&', '=', '.', ':', '\xff', 'Z'}) {
        std::string t = link;
        t[i] = c;
        texts.push_back(t);
      }
  }
  // A fixed seed gives the same texts on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(21);
  // The distribution is over int because the standard does not define it for character types;
  // values are narrowed to char below.
  std::uniform_int_distribution<int> byte(0, 255), length(0, 120);
  // Each round adds three texts so that random bytes reach different depths: the check of the
  // scheme, the reading of the address, and the reading of parameters behind a good address.
  for (int k = 0; k < 2000; ++k) {
    std::string t(static_cast<std::size_t>(length(rng)), '\0');
    for (char& c : t) c = static_cast<char>(byte(rng));
    texts.push_back(t);
    texts.push_back("bitcoin:" + t);
    texts.push_back("bitcoin:" + kAddr + "?" + t);
  }

  for (const std::string& text : texts) {
    try {
      const PaymentLink link = wallet::parse_payment_link(text);
      // The two functions must agree: a text that parses is also one that is_payment_link
      // recognises.
      EXPECT_TRUE(wallet::is_payment_link(text)) << text;
      EXPECT_NO_THROW(bitcoin::address_to_script(link.address)) << text;
      // A link without an amount is valid; one that is given must lie between 1 satoshi and
      // MAX_MONEY.
      if (link.amount) {
        EXPECT_GT(*link.amount, 0) << text;
        EXPECT_LE(*link.amount, bitcoin::MAX_MONEY) << text;
      }
    } catch (const wallet::ValueError& e) {
      EXPECT_NE(std::string(e.what()), "") << text;
    } catch (const std::exception& e) {
      // PrintToString escapes control and null bytes, which would otherwise garble the failure
      // report.
      ADD_FAILURE() << "not a ValueError: " << e.what() << " for " << testing::PrintToString(text);
    }
  }
  // Without the scheme the refusal says what is missing.
  for (const std::string& text : {std::string(""), std::string("bitcoi"), kAddr}) {
    try {
      wallet::parse_payment_link(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const wallet::ValueError& e) {
      // EXPECT_STREQ compares the characters; on two C strings EXPECT_EQ would compare the
      // pointers.
      EXPECT_STREQ(e.what(), "El texto no es un enlace de pago: debe empezar por «bitcoin:»");
    }
  }
}

}  // namespace
