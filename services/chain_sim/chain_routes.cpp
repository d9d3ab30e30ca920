/*
 * Registers the chain's public HTTP routes: recommended fees, tip height, transaction submission,
 * a transaction as JSON, hex or an HTML page, and, through add_script_routes, the address and
 * script-hash families. Handlers ask the Chain for a value and turn it into JSON, plain text or
 * HTML, answering 404 when a txid is not found. They keep no state of their own and hold the Chain
 * by reference, so it must outlive the server.
 */
#include "services/chain_sim/chain_routes.h"

#include <algorithm>
#include <cctype>

#include <httplib.h>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "services/chain_sim/esplora_json.h"
#include "services/chain_sim/script_address.h"

namespace services {

namespace {

// The one capture group is what handlers read as matches[1]. It admits either letter case, so they
// lower-case it before the lookup. The library matches a pattern against the whole path, so the
// plain transaction route does not also take "/hex".
const char* const kTxid = "([0-9a-fA-F]{64})";

void send_json(httplib::Response& res, const EJson& value, int status = 200) {
  res.status = status;
  // Invalid UTF-8 is replaced in the output, where the default error handler would throw.
  res.set_content(value.dump(-1, ' ', false, EJson::error_handler_t::replace), "application/json");
}

void send_text(httplib::Response& res, const std::string& text, int status) {
  res.status = status;
  res.set_content(text, "text/plain");
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Splits the magnitude into whole coins and eight zero-padded decimals: -1234 gives sign "-", frac
// "1234" and four zeros, so "-0.00001234 BTC". Negating in unsigned arithmetic keeps the smallest
// int64 from overflowing.
std::string btc(std::int64_t sat) {
  std::string sign = sat < 0 ? "-" : "";
  std::uint64_t v = sat < 0 ? 0 - static_cast<std::uint64_t>(sat) : static_cast<std::uint64_t>(sat);
  std::string frac = std::to_string(v % 100000000);
  return sign + std::to_string(v / 100000000) + "." + std::string(8 - frac.size(), '0') + frac + " BTC";
}

std::string tx_page(const TxView& v) {
  auto row = [](const std::string& a, const std::string& b) {
    return "<tr><td>" + html_escape(a) + "</td><td>" + html_escape(b) + "</td></tr>\n";
  };
  std::string status = v.status.confirmed ? "Confirmada en el bloque " + std::to_string(v.status.block_height)
                                          : std::string("Sin confirmar");
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Transacción " + v.txid +
                     "</title></head><body>\n<h1>Transacción</h1>\n<p><code>" + v.txid + "</code></p>\n<p>" +
                     html_escape(status) + " · comisión " + btc(v.fee) + " · " + std::to_string(v.weight) +
                     " WU</p>\n<h2>Entradas</h2>\n<table>\n";
  // prevouts runs parallel to inputs; an empty entry marks a coinbase input, which has no coin to
  // show.
  for (std::size_t i = 0; i < v.tx.inputs.size(); ++i) {
    const auto& coin = v.prevouts[i];
    if (!coin) {
      html += row("coinbase", "");
      continue;
    }
    html += row(script_address(coin->script).value_or(bitcoin::to_hex(coin->script)), btc(coin->value));
  }
  html += "</table>\n<h2>Salidas</h2>\n<table>\n";
  for (const auto& out : v.tx.outputs)
    html += row(script_address(out.script).value_or(bitcoin::to_hex(out.script)), btc(out.value));
  html += "</table>\n</body></html>\n";
  return html;
}

}  // namespace

void add_chain_routes(httplib::Server& svr, Chain& chain) {
  add_script_routes(svr, chain);
  svr.Get("/api/v1/fees/recommended",
          [&chain](const httplib::Request&, httplib::Response& res) { send_json(res, fees_json(chain.fees())); });
  svr.Get("/api/blocks/tip/height", [&chain](const httplib::Request&, httplib::Response& res) {
    send_text(res, std::to_string(chain.height()), 200);
  });
  svr.Post("/api/tx", [&chain](const httplib::Request& req, httplib::Response& res) {
    try {
      // A refusal becomes 400 with its reason, a ChainFull 503; other exceptions pass on to the
      // server's exception handler.
      send_text(res, chain.submit(req.body), 200);
    } catch (const TxRejected& e) {
      send_text(res, e.what(), 400);
    } catch (const ChainFull& e) {
      send_text(res, e.what(), 503);
    }
  });
  svr.Get(std::string("/api/tx/") + kTxid, [&chain](const httplib::Request& req, httplib::Response& res) {
    if (auto v = chain.tx(bitcoin::ascii_lower(req.matches[1].str()))) return send_json(res, tx_json(*v));
    send_text(res, "Transaction not found", 404);
  });
  svr.Get(std::string("/api/tx/") + kTxid + "/hex", [&chain](const httplib::Request& req, httplib::Response& res) {
    if (auto raw = chain.raw_tx(bitcoin::ascii_lower(req.matches[1].str())))
      return send_text(res, bitcoin::to_hex(*raw), 200);
    send_text(res, "Transaction not found", 404);
  });
  svr.Get(std::string("/tx/") + kTxid, [&chain](const httplib::Request& req, httplib::Response& res) {
    if (auto v = chain.tx(bitcoin::ascii_lower(req.matches[1].str())))
      return res.set_content(tx_page(*v), "text/html; charset=utf-8");
    // The server's error handler leaves this page in place because it only fills in empty bodies.
    res.status = 404;
    res.set_content("<!DOCTYPE html>\n<html><body><p>Transacción desconocida</p></body></html>\n",
                    "text/html; charset=utf-8");
  });
}

}  // namespace services
