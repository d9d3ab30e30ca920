// The secret box: sealing and opening, damage of every kind, and boxes written
// by an independent implementation of the format (OpenSSL called directly
// here, with its own base64), in both directions.
#include "wallet_core/secrets/secret_box.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/base64.h"

namespace {

using wallet::decrypt_secret;
using wallet::dump_json;
using wallet::encrypt_secret;
using wallet::Json;

// Seals and opens secrets with encrypt_secret and decrypt_secret, and crosses both with a second
// implementation built here on OpenSSL. In a box, scrypt turns password, salt and cost n into a
// 32-byte key, and AES-256-GCM gives ct, the ciphertext followed by its 16-byte tag. The
// independent helpers also make cheap boxes that the damage tests alter. Refusals come in three
// kinds that the tests keep apart: kWrong for a wrong password or damaged sealed part, another
// ValueError text for a bad salt or cost, and a JSON exception when either is missing.
const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kWrong = "Contraseña incorrecta";

// The member order, m before p, matters: the tests compare the dumped text, not just the values.
// An empty p is still written as a member.
Json secret(const std::string& p) { return Json::object({{"m", kPhrase}, {"p", p}}); }

// ---- An independent implementation of the format, straight on OpenSSL ----

using Bytes = std::vector<std::uint8_t>;

std::string ossl_b64(const Bytes& b) {
  // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL. For 16
  // bytes that is 4 * 6 + 1 = 25; the call returns 24, and the resize drops the NUL.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes ossl_unb64(const std::string& s) {
  Bytes out(s.size() / 4 * 3 + 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) throw std::runtime_error("bad base64 in test");
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off by hand. A
  // 24-character salt ending in "==" gives n = 18, pad = 2 and 16 real bytes.
  std::size_t pad = 0;
  for (auto it = s.rbegin(); it != s.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

Bytes ossl_scrypt(const std::string& pw, const Bytes& salt, std::uint64_t n) {
  Bytes key(32);
  // The block size 8 and parallelism 1 are fixed by the format and not stored in the box; a change
  // here would derive another key. The memory cap is 64 MiB, and scrypt needs about 128 * 8 * n
  // bytes, so the production cost of 32768 takes 32 MiB and fits.
  if (EVP_PBE_scrypt(pw.data(), pw.size(), salt.data(), salt.size(), n, 8, 1, 64u << 20, key.data(), key.size()) != 1)
    throw std::runtime_error("scrypt in test");
  return key;
}

// The box text for plaintext sealed under pw with cost n, written by hand.
std::string independent_box_text(const std::string& plaintext, const std::string& pw, std::uint64_t n) {
  Bytes salt(16), nonce(12);
  RAND_bytes(salt.data(), 16);
  RAND_bytes(nonce.data(), 12);
  const Bytes key = ossl_scrypt(pw, salt, n);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // GCM does not pad, so the ciphertext is as long as the plaintext; the extra 16 bytes are for
  // the tag.
  Bytes ct(plaintext.size() + 16);
  int len = 0, total = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(ctx, ct.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  total = len;
  EVP_EncryptFinal_ex(ctx, ct.data() + total, &len);
  total += len;
  // The tag exists only once EncryptFinal has run, and it goes right behind the ciphertext, where
  // a reader of ct expects it.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, ct.data() + total);
  EVP_CIPHER_CTX_free(ctx);
  return "{\"v\": 1, \"kdf\": \"scrypt\", \"n\": " + std::to_string(n) + ", \"salt\": \"" + ossl_b64(salt) +
         "\", \"nonce\": \"" + ossl_b64(nonce) + "\", \"ct\": \"" + ossl_b64(ct) + "\"}";
}

Json independent_box(const std::string& plaintext, const std::string& pw, std::uint64_t n) {
  return Json::parse(independent_box_text(plaintext, pw, n));
}

// Opens one of our boxes without our code; returns the plaintext text.
std::string independent_open(const Json& box, const std::string& pw) {
  const Bytes key = ossl_scrypt(pw, ossl_unb64(box["salt"]), box["n"]);
  const Bytes nonce = ossl_unb64(box["nonce"]);
  Bytes ct = ossl_unb64(box["ct"]);
  // The tag must be copied out before the resize cuts it off ct. The box has to hold at least 16
  // bytes here, which sealed output does.
  const Bytes tag(ct.end() - 16, ct.end());
  ct.resize(ct.size() - 16);
  std::string plain(ct.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, ct.data(), static_cast<int>(ct.size()));
  // The expected tag has to be set before DecryptFinal, which is the call that compares it.
  // DecryptUpdate has already written plaintext by then, so plain counts for nothing until ok is
  // 1.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data()));
  const int ok = EVP_DecryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("independent open failed");
  return plain;
}

// The message of the ValueError that fn throws ("" when it throws none).
template <class Fn>
std::string value_error_of(Fn fn) {
  // Other exception types are let through and fail the test, so a case cannot pass by failing in
  // the wrong way. The empty string means no ValueError, which is why callers compare with a text
  // or check for emptiness.
  try {
    fn();
  } catch (const wallet::ValueError& e) {
    return e.what();
  }
  return "";
}

// ---- Sealing and opening ----

TEST(SecretBox, RoundTripWithNonAsciiPassphraseAndPassword) {
  const Json s = secret("frase de paso ñ ü 😀");
  const std::string pw = "contraseña €";
  const Json box = encrypt_secret(s, pw);

  std::vector<std::string> names;
  for (const auto& [name, _] : box.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"v", "kdf", "n", "salt", "nonce", "ct"}));
  EXPECT_EQ(box["v"], 1);
  EXPECT_EQ(box["kdf"], "scrypt");
  EXPECT_EQ(box["n"], 32768);
  // A salt of 16 bytes encodes to 24 characters with padding, and a nonce of 12 bytes to exactly
  // 16 without.
  EXPECT_EQ(box["salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(box["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(ossl_unb64(box["ct"]).size(), dump_json(s).size() + 16);

  const Json opened = decrypt_secret(box, pw);
  EXPECT_EQ(dump_json(opened), dump_json(s));  // same values, same order
}

TEST(SecretBox, IndependentReaderSeesThePlaintextInTheOneJsonForm) {
  const Json box = encrypt_secret(secret("ñ"), "pw");
  EXPECT_EQ(independent_open(box, "pw"), "{\"m\": \"" + kPhrase + "\", \"p\": \"\\u00f1\"}");
}

TEST(SecretBox, BoxWrittenByAnIndependentImplementationOpens) {
  // As another program writes it: escapes in the plaintext, member order of
  // the format, the production cost.
  const std::string plain = "{\"m\": \"" + kPhrase + "\", \"p\": \"contrase\\u00f1a \\ud83d\\ude00\"}";
  const Json box = independent_box(plain, "clave ü", 32768);
  const Json opened = decrypt_secret(box, "clave ü");
  EXPECT_EQ(opened["m"], kPhrase);
  EXPECT_EQ(opened["p"], "contraseña 😀");
  EXPECT_EQ(value_error_of([&] { decrypt_secret(box, "clave u"); }), kWrong);
}

TEST(SecretBox, WrongPasswordIsRefused) {
  const Json box = encrypt_secret(secret(""), "correcta");
  // The near misses show that the password is used as typed: neither trimmed nor folded to one
  // case.
  for (const std::string pw : {"incorrecta", "correcta ", "Correcta", ""})
    EXPECT_EQ(value_error_of([&] { decrypt_secret(box, pw); }), kWrong) << pw;
}

TEST(SecretBox, AnyChangedByteOfNonceCiphertextOrTagIsRefused) {
  const std::string pw = "pw";
  const Json box = encrypt_secret(secret("x"), pw);
  const std::size_t ct_len = ossl_unb64(box["ct"]).size();
  struct Flip {
    const char* member;
    std::size_t at;
  };
  // These are the first and last byte of each part. The tag fills the last 16 bytes of ct, so
  // ct_len - 17 is the last byte of ciphertext and ct_len - 16 the first of the tag.
  const Flip flips[] = {
      {"nonce", 0},        {"nonce", 11},        // nonce
      {"ct", 0},           {"ct", ct_len - 17},  // ciphertext
      {"ct", ct_len - 16}, {"ct", ct_len - 1},   // tag
  };
  for (const Flip& f : flips) {
    Json damaged = box;
    Bytes b = ossl_unb64(damaged[f.member]);
    b[f.at] ^= 0x01;
    // The changed bytes are encoded again as valid base64, so the refusal comes from the
    // authentication and not from the decoder.
    damaged[f.member] = ossl_b64(b);
    EXPECT_EQ(value_error_of([&] { decrypt_secret(damaged, pw); }), kWrong) << f.member << "[" << f.at << "]";
  }
}

TEST(SecretBox, DamagedSealedPartIsAWrongPassword) {
  // Cheap cost: N is read from the box, and these cases need many openings.
  const Json good = independent_box("{\"m\": \"x\", \"p\": \"\"}", "pw", 1024);
  // The untouched box must open first; otherwise every case below could be refused for a reason
  // that has nothing to do with its damage.
  ASSERT_EQ(decrypt_secret(good, "pw")["m"], "x");
  const auto with = [&](const char* name, Json value) {
    Json b = good;
    // A discarded value is the marker for removing the member. Null cannot serve for that, since a
    // member set to null is a case of its own.
    if (value.is_discarded())
      b.erase(name);
    else
      b[name] = value;
    return b;
  };
  const Json discard = Json(Json::value_t::discarded);
  const Json damaged[] = {
      with("nonce", discard),
      with("ct", discard),
      with("nonce", "no es base64!"),
      with("ct", "AAA"),
      with("nonce", 12),
      with("ct", nullptr),
      with("nonce", ""),
      with("ct", ""),
      with("ct", ossl_b64(Bytes(15, 0))),  // shorter than a tag
      with("ct", ossl_b64(Bytes(16, 0))),  // a tag and nothing sealed
      with("nonce", ossl_b64(Bytes(16, 7))),
  };
  for (const Json& b : damaged) EXPECT_EQ(value_error_of([&] { decrypt_secret(b, "pw"); }), kWrong) << dump_json(b);

  // A plaintext that is not JSON opens cryptographically but is still refused.
  for (const std::string plain : {"", "no json", "{\"m\": ", "{\"m\": \"\xff\"}"}) {
    const Json box = independent_box(plain, "pw", 1024);
    EXPECT_EQ(value_error_of([&] { decrypt_secret(box, "pw"); }), kWrong) << plain;
  }
}

TEST(SecretBox, TwoSealsDiffer) {
  // Secret and password are the same both times, so the differences can only come from a fresh
  // salt and nonce for each seal.
  const Json a = encrypt_secret(secret("p"), "pw");
  const Json b = encrypt_secret(secret("p"), "pw");
  EXPECT_NE(a["salt"], b["salt"]);
  EXPECT_NE(a["nonce"], b["nonce"]);
  EXPECT_NE(a["ct"], b["ct"]);
}

TEST(SecretBox, CostIsReadFromTheBox) {
  // The cost differs from the 32768 that encrypt_secret writes. Opening with a built-in cost would
  // derive another key and fail.
  Json box = independent_box(dump_json(secret("mitad")), "pw", 16384);
  EXPECT_EQ(dump_json(decrypt_secret(box, "pw")), dump_json(secret("mitad")));
  // The same cost set from code (a signed JSON integer) reads the same.
  box["n"] = 16384;
  ASSERT_TRUE(box["n"].is_number_integer());
  EXPECT_EQ(dump_json(decrypt_secret(box, "pw")), dump_json(secret("mitad")));
}

TEST(SecretBox, SecretWithoutPassphraseOpensWithoutIt) {
  const Json box = independent_box("{\"m\": \"" + kPhrase + "\"}", "pw", 16384);
  const Json opened = decrypt_secret(box, "pw");
  EXPECT_EQ(opened["m"], kPhrase);
  EXPECT_FALSE(opened.contains("p"));
  EXPECT_EQ(opened.value("p", ""), "");
}

TEST(SecretBox, BadSaltOrCostIsDescribedBeforeDecrypting) {
  // Built on a good box: were decryption tried, the answer would be
  // "Contraseña incorrecta" instead of a description.
  const Json good = independent_box("{\"m\": \"x\"}", "pw", 1024);
  std::vector<Json> boxes;
  // Each text breaks strict base64 in some way: blanks, missing padding, text after padding, a
  // line break, or characters outside the alphabet. In "AB==" the two letters carry 12 bits for
  // one byte, and B leaves a nonzero bit among the four spare ones.
  for (const char* salt :
       {"no es base64", "AAAA AAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA=A",
        "AB==", "AAAAAAAAAAAAAAAAAAAAAA\n=", "ñAA", "AAAAAAAAAAAAAAAAAAAAAA-_"}) {
    Json b = good;
    b["salt"] = salt;
    boxes.push_back(b);
  }
  // Covers wrong types, numbers that are not usable powers of two, and numbers too large. The good
  // box was sealed with 1024, so if 1024.0 were taken as an integer it would open and leave the
  // message empty. The last entry, 2^17, is a power of two and is refused for its size.
  const Json costs[] = {3,
                        1,
                        0,
                        -2,
                        -32768,
                        "x",
                        "32768",
                        1024.0,
                        32768.5,
                        1e30,
                        nullptr,
                        true,
                        Json::array({32768}),
                        Json(std::uint64_t{1} << 62),
                        Json(UINT64_MAX),
                        Json(std::uint64_t{1} << 17)};
  for (const Json& n : costs) {
    Json b = good;
    b["n"] = n;
    boxes.push_back(b);
  }
  for (const Json& b : boxes) {
    const std::string msg = value_error_of([&] { decrypt_secret(b, "pw"); });
    EXPECT_FALSE(msg.empty()) << dump_json(b);
    EXPECT_NE(msg, kWrong) << dump_json(b);
  }
}

TEST(SecretBox, BoxWithoutSaltOrCostIsNotAValueError) {
  // Absence and bad content are told apart: a malformed salt or cost is a ValueError, as in the
  // test above, while a missing one, or a box that is no object, surfaces as the JSON library's
  // exception. A missing nonce or ct instead counts as a wrong password.
  const Json good = independent_box("{\"m\": \"x\"}", "pw", 1024);
  Json no_salt = good;
  no_salt.erase("salt");
  Json no_n = good;
  no_n.erase("n");
  for (const Json& b : {no_salt, no_n, Json(nullptr), Json::array(), Json("box"), Json::object()}) {
    try {
      decrypt_secret(b, "pw");
      ADD_FAILURE() << "opened " << dump_json(b);
    } catch (const wallet::ValueError& e) {
      ADD_FAILURE() << "ValueError for " << dump_json(b) << ": " << e.what();
    } catch (const Json::exception&) {
      // The JSON library's own lookup failure, as intended.
    }
  }
}

TEST(Base64, StrictRfc4648) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The last row needs its explicit length of 3 because the bytes include a NUL. It also reaches
  // the slash of the standard alphabet: the six-bit groups are 63, 63, 56 and 0, giving "//4A".
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const Case& c : cases) {
    const Bytes b(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(wallet::base64_encode(b), c.text);
    EXPECT_EQ(wallet::base64_decode(c.text), b) << c.text;
  }
  // "Zh==" and "Zm9=" have the right length and padding but nonzero spare bits. A lax decoder
  // would read "Zh==" as the same byte as "Zg==", giving two texts for one value.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Z===", "====", "Zm9v\n", " Zm9v", "Zm 9v",
                          "Zm9v=", "Zg==Zg==", "Zm-_", "Zm9*", "=Zm9"})
    EXPECT_FALSE(wallet::base64_decode(bad).has_value()) << bad;
}

}  // namespace
