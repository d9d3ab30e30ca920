// How far a request body or header can go before the backend stops reading
// it: the JSON look-ahead, the request parser's field and trailer counts, and
// the framing rules for Transfer-Encoding and folded lines.
#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>

#include "services/backend/bounded_json.h"
#include "services/backend/http_request.h"
#include "services/backend/request_parser.h"

namespace {

using services::JsonCheck;
namespace http = boost::beast::http;

// Runs the checks that bound a request directly on strings, without a server. JSON texts go to
// check_json, and whole requests go through parse, which feeds a RequestParser until it is done or
// reports an error. The remaining tests give framings to refuse_framing and raw header text to
// header_end and has_folded_line. A parser keeps its state between calls, so each message gets a
// new one.
TEST(CheckJson, StopsAtDepthAndCount) {
  // Three levels of nesting and ten values, with containers and keys counted: four pairs make 1 +
  // 4 + 4 = 9 and pass, five make 11 and do not.
  const services::JsonLimits limits{3, 10};
  struct Case {
    std::string text;
    JsonCheck expected;
  };
  const std::vector<Case> cases = {
      {R"({"addresses": ["a", "b"]})", JsonCheck::Ok},
      {"[[[1]]]", JsonCheck::Ok},
      {"[[[[1]]]]", JsonCheck::TooLarge},
      {std::string(1 << 20, '['), JsonCheck::TooLarge},  // stopped long before the end
      {"[1,2,3,4,5,6,7,8,9]", JsonCheck::Ok},            // the array and nine numbers
      {"[1,2,3,4,5,6,7,8,9,10]", JsonCheck::TooLarge},
      {R"({"a": 1, "b": 2, "c": 3, "d": 4})", JsonCheck::Ok},  // keys count as values
      {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})", JsonCheck::TooLarge},
      {"not json", JsonCheck::Invalid},
      {"[1, 2", JsonCheck::Invalid},
      {"", JsonCheck::Invalid},
      {"[1] [2]", JsonCheck::Invalid},
  };
  // The text is cut to 40 characters so that a failure of the megabyte case does not flood the
  // output.
  for (const auto& c : cases) EXPECT_EQ(services::check_json(c.text, limits), c.expected) << c.text.substr(0, 40);
}

// Feeds a whole request; the error the parser stops with.
boost::beast::error_code parse(services::RequestParser& p, const std::string& bytes) {
  // Lets one call of put run on through header, chunks and trailer instead of returning after each
  // element.
  p.eager(true);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!p.is_done() && used < bytes.size()) {
    // put may take fewer bytes than it is offered, so the next round starts where it stopped.
    used += p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec) return ec;
  }
  return ec;
}

TEST(RequestParser, KeepsWhatRoutesNeedAndCountsTrailers) {
  // The request has three header fields and two trailer fields. Five in all pass a limit of 4, so
  // the two kinds are counted apart.
  services::RequestParser p(4);
  const std::string request =
      "POST /wallet/api/?action=addresses HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0.1, 203.0.113.9\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n";
  EXPECT_FALSE(parse(p, request));
  EXPECT_TRUE(p.is_done());
  EXPECT_EQ(p.method(), "POST");
  EXPECT_EQ(p.target(), "/wallet/api/?action=addresses");
  EXPECT_EQ(p.forwarded_for(), "10.0.0.1, 203.0.113.9");
  EXPECT_EQ(p.body(), "abcde");
  EXPECT_EQ(p.trailer_fields(), 2u);
  EXPECT_EQ(p.framing().transfer_encodings, std::vector<std::string>{"chunked"});
}

TEST(RequestParser, BoundsFieldsAndTrailers) {
  std::string fields;
  // Five fields, one over the limit of 4 used below; the same text serves first as header fields
  // and then as trailers.
  for (int i = 0; i < 5; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  services::RequestParser many_fields(4);
  EXPECT_EQ(parse(many_fields, "GET / HTTP/1.1\r\n" + fields + "\r\n"), http::error::header_limit);

  services::RequestParser many_trailers(4);
  EXPECT_EQ(
      parse(many_trailers, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n" + fields + "\r\n"),
      http::error::header_limit);

  // A trailer cannot change where the body ended.
  services::RequestParser framing_trailer(4);
  // Any error will do here; which one the parser picks is left open.
  EXPECT_TRUE(parse(framing_trailer,
                    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nContent-Length: 5\r\n\r\n"));
}

TEST(RefuseFraming, TransferEncodingIsChunkedAloneOrNothing) {
  struct Case {
    std::vector<std::string> codings;
    std::optional<std::uint64_t> length;
    // Major times ten plus minor: 11 is HTTP/1.1 and 10 is HTTP/1.0, which has no chunked coding.
    int version;
    int status;  // 0: read the body
  };
  const std::vector<Case> cases = {
      {{"chunked"}, std::nullopt, 11, 0},
      {{"CHUNKED"}, std::nullopt, 11, 0},
      {{" Chunked\t"}, std::nullopt, 11, 0},
      {{"xchunked"}, 10, 11, 400},
      {{"xchunked"}, std::nullopt, 11, 400},
      {{"gzip, chunked"}, std::nullopt, 11, 400},
      {{"chunked, chunked"}, std::nullopt, 11, 400},
      {{"chunked", "chunked"}, std::nullopt, 11, 400},
      {{"identity"}, std::nullopt, 11, 400},
      {{""}, std::nullopt, 11, 400},
      {{"chunked"}, 10, 11, 400},  // two readings of where the body ends
      {{"chunked"}, std::nullopt, 10, 400},
  };
  for (const auto& c : cases) {
    services::Framing f;
    f.method = "POST";
    f.transfer_encodings = c.codings;
    // Set for any single coding, whatever its name, so xchunked arrives with chunked true and has
    // to be refused by its text.
    f.chunked = c.codings.size() == 1;
    f.content_length = c.length;
    f.version = c.version;
    auto r = services::refuse_framing(f, 1000);
    const std::string what = c.codings.empty() ? "" : c.codings[0];
    EXPECT_EQ(r ? r->status : 0, c.status) << what << " x" << c.codings.size();
    if (r) {
      EXPECT_TRUE(r->close) << what;
    }
  }
}

TEST(HeaderEnd, FindsTheFirstEmptyLine) {
  // The result is the offset just past the empty line: 14 + 2 for the request line, 7 + 2 for Host
  // and 2 for the empty line make 27, where the body begins.
  EXPECT_EQ(services::header_end("GET / HTTP/1.1\r\nHost: x\r\n\r\nbody"), 27u);
  EXPECT_EQ(services::header_end("GET / HTTP/1.1\nHost: x\n\nbody"), 24u);  // handed on to be refused
  EXPECT_EQ(services::header_end("GET / HTTP/1.1\r\nHost: x\r\n"), std::string_view::npos);
  // The search starts at 20, inside the Host line, but the result still counts from the start of
  // the text.
  EXPECT_EQ(services::header_end("GET / HTTP/1.1\r\nHost: x\r\n\r\n", 20), 27u);
}

TEST(HasFoldedLine, FindsContinuationLines) {
  EXPECT_FALSE(services::has_folded_line("GET / HTTP/1.1\r\nHost: x\r\nA: b c\r\n\r\n"));
  EXPECT_TRUE(services::has_folded_line("GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n c\r\n\r\n"));
  EXPECT_TRUE(services::has_folded_line("GET / HTTP/1.1\r\nTransfer-Encoding: identity,\r\n\tchunked\r\n\r\n"));
  // A first header line that starts with a space counts as folded too, though no field stands
  // before it to continue.
  EXPECT_TRUE(services::has_folded_line("GET / HTTP/1.1\r\n Host: x\r\n\r\n"));
  EXPECT_FALSE(services::has_folded_line("GET / HTTP/1.1\r\n\r\n"));
}

}  // namespace
