// The framing rules the backend applies before it reads a body, and how it
// reads a request target.
#include <gtest/gtest.h>

#include "services/backend/http_request.h"

namespace {

using services::Framing;

// Passes framings and literal targets straight to refuse_framing and parse_target, with no server
// or socket. A refusal comes back as an optional holding a status; an empty one means the body may
// be read.
TEST(RefuseFraming, ChecksEncodingLengthAndSize) {
  struct Case {
    Framing f;
    int status;  // 0: read the body
  };
  // The limit is inclusive: a length of 1000 passes and 1001 gives 413.
  const std::size_t limit = 1000;
  const std::vector<Case> cases = {
      {{"POST", 10, false, ""}, 0},
      {{"POST", std::nullopt, true, ""}, 0},
      {{"GET", std::nullopt, false, ""}, 0},
      {{"POST", 1000, false, ""}, 0},
      {{"POST", 1001, false, ""}, 413},
      {{"POST", std::nullopt, false, ""}, 411},
      {{"POST", 10, false, "gzip"}, 415},
      {{"POST", std::nullopt, true, "deflate"}, 415},
      {{"GET", std::nullopt, false, "br"}, 415},
      {{"POST", 10, false, " Identity "}, 0},
      {{"POST", 10, false, "identity, gzip"}, 415},
  };
  for (const auto& c : cases) {
    auto r = services::refuse_framing(c.f, limit);
    EXPECT_EQ(r ? r->status : 0, c.status) << c.f.method << " " << c.f.content_encoding;
    // The body of a refused request is left unread, so on a kept connection its bytes could be
    // taken for the next request.
    if (r) EXPECT_TRUE(r->close);
  }
}

TEST(ParseTarget, SplitsAndDecodes) {
  // The repeated action keeps its first value, %2F becomes a slash and + a space, while %zz is not
  // hex and stays as written.
  auto t = services::parse_target("/wallet/api/?action=tx&txid=ab%2Fcd&action=fees&flag&x=%zz+y");
  EXPECT_EQ(t.path, "/wallet/api/");
  EXPECT_EQ(t.params.at("action"), "tx");
  EXPECT_EQ(t.params.at("txid"), "ab/cd");
  EXPECT_EQ(t.params.at("flag"), "");
  EXPECT_EQ(t.params.at("x"), "%zz y");
  EXPECT_EQ(services::parse_target("/p").params.size(), 0u);
  EXPECT_EQ(services::parse_target("/p?").path, "/p");
  EXPECT_EQ(services::parse_target("/p?%").params.at("%"), "");
}

}  // namespace
