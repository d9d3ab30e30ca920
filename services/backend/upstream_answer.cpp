#include "services/backend/upstream_answer.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "bitcoin/bytes.h"
#include "services/backend/bounded_json.h"
#include "services/backend/upstream.h"

namespace services {

namespace {

// Esplora's items nest about five deep; far more is not an Esplora answer.
constexpr std::size_t kMaxDepth = 32;

// A summary is a dozen values; this is generous and still small to parse.
constexpr JsonLimits kSummaryLimits{8, 256};

// What one heap allocation costs beyond what it holds.
constexpr std::size_t kAllocation = 16;

std::size_t string_heap(const std::string& s) {
  // Short strings live inside the object itself.
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 + kAllocation : 0;
}

// A SAX handler that writes what it reads back out compactly: either the
// whole value into one text, or (for a list of transactions) each item of the
// top array into its own, noting the item's txid and status.confirmed.
class Compactor {
 public:
  using Json = nlohmann::json;

  // items: split the top array into transaction items; otherwise write it whole.
  explicit Compactor(bool items) : items_(items) {
    if (!items_) out_ = &whole_;
  }

  std::string whole_;
  TxList list_;
  const char* fault_ = nullptr;  // why the text is refused, when it is valid JSON

  bool null() { return place_value() && write("null"); }
  bool boolean(bool v) {
    if (!place_value()) return false;
    if (at_confirmed()) confirmed_ = v;
    return write(v ? "true" : "false");
  }
  bool number_integer(Json::number_integer_t v) { return place_value() && write(std::to_string(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place_value() && write(std::to_string(v)); }
  // The number as the upstream wrote it, so that none is rounded on the way.
  bool number_float(Json::number_float_t, const std::string& text) { return place_value() && write(text); }
  bool string(std::string& v) {
    if (!place_value()) return false;
    if (at_txid()) txid_ = v;
    if (out_) append_json_string(*out_, v);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (!f.first && out_) *out_ += ',';
    f.first = false;
    if (depth() <= 3) f.key = k;
    if (out_) {
      append_json_string(*out_, k);
      *out_ += ':';
    }
    after_key_ = true;
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close('}'); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool object;
    bool first = true;
    std::string key;  // the member being read, for the top three levels
  };

  std::size_t depth() const { return frames_.size(); }
  bool in_item() const { return items_ && depth() >= 2; }
  // The value about to be read is the item's "txid", its "status", or that
  // status's "confirmed".
  bool at_txid() const { return in_item() && depth() == 2 && frames_[1].key == "txid"; }
  bool at_status() const { return in_item() && depth() == 2 && frames_[1].key == "status"; }
  bool at_confirmed() const {
    return in_item() && depth() == 3 && frames_[1].key == "status" && frames_[2].object && frames_[2].key == "confirmed";
  }

  // Checks that a value may stand here, forgets what a member given again
  // replaces, and writes the comma before it. False refuses the text.
  bool place_value() {
    if (depth() == 0) return refuse("not a list");
    if (items_ && depth() == 1) return refuse("not a list of objects");
    if (at_txid()) txid_.reset();
    if (at_status() || at_confirmed()) confirmed_.reset();
    if (after_key_) {
      after_key_ = false;
      return true;
    }
    Frame& f = frames_.back();
    if (!f.first && out_) *out_ += ',';
    f.first = false;
    return true;
  }

  bool write(const std::string& text) {
    if (out_) *out_ += text;
    return true;
  }

  bool open(bool object) {
    if (depth() >= kMaxDepth) return refuse("nested too deep");
    if (depth() == 0) {
      if (object) return refuse("not a list");
    } else if (items_ && depth() == 1) {
      // A new item: its own text, and nothing of the list's own punctuation.
      if (!object) return refuse("not a list of objects");
      list_.emplace_back();
      out_ = &list_.back().json;
      txid_.reset();
      confirmed_.reset();
    } else if (!place_value()) {
      return false;
    }
    if (out_) *out_ += object ? '{' : '[';
    frames_.push_back(Frame{object, true, {}});
    return true;
  }

  bool close(char bracket) {
    frames_.pop_back();
    if (out_) *out_ += bracket;
    if (items_ && depth() == 1) {
      TxItem& item = list_.back();
      if (!txid_ || txid_->size() != 64 || !bitcoin::is_hex(*txid_) || !confirmed_)
        return refuse("history item without txid or status");
      const bitcoin::Bytes bytes = bitcoin::from_hex(*txid_);
      std::copy(bytes.begin(), bytes.end(), item.txid.begin());
      item.confirmed = *confirmed_;
      item.json.shrink_to_fit();
      out_ = nullptr;
    }
    return true;
  }

  bool refuse(const char* why) {
    fault_ = why;
    return false;
  }

  const bool items_;
  std::string* out_ = nullptr;  // where what is read is written; nullptr: between items
  std::vector<Frame> frames_;
  bool after_key_ = false;
  std::optional<std::string> txid_;
  std::optional<bool> confirmed_;
};

Compactor compact(std::string_view text, bool items) {
  Compactor c(items);
  const bool ok = nlohmann::json::sax_parse(text, &c, nlohmann::json::input_format_t::json, true);
  if (c.fault_) throw UpstreamError(std::string("upstream answer ") + c.fault_);
  if (!ok) throw UpstreamError("upstream answer is not JSON");
  return c;
}

std::int64_t tx_count(const nlohmann::json& summary, const char* stats) {
  const auto& stat = summary.at(stats);
  const auto& count = stat.at("tx_count");
  if (!count.is_number_integer() || count.get<std::int64_t>() < 0)
    throw UpstreamError("upstream summary count is not a whole number");
  return count.get<std::int64_t>();
}

}  // namespace

AddressSummary read_summary(std::string_view text) {
  if (check_json(text, kSummaryLimits) != JsonCheck::Ok) throw UpstreamError("upstream summary is not one");
  const nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
  try {
    return AddressSummary{tx_count(summary, "chain_stats"), tx_count(summary, "mempool_stats")};
  } catch (const nlohmann::json::exception&) {
    throw UpstreamError("upstream summary without its counts");
  }
}

std::string read_list(std::string_view text) {
  Compactor c = compact(text, false);
  c.whole_.shrink_to_fit();
  return std::move(c.whole_);
}

TxList read_tx_list(std::string_view text) {
  Compactor c = compact(text, true);
  c.list_.shrink_to_fit();
  return std::move(c.list_);
}

std::size_t held_bytes(const std::string& text) { return sizeof text + string_heap(text); }

std::size_t held_bytes(const TxList& list) {
  std::size_t bytes = sizeof list + list.capacity() * sizeof(TxItem) + kAllocation;
  for (const TxItem& item : list) bytes += string_heap(item.json);
  return bytes;
}

std::string txid_hex(const TxidBytes& txid) { return bitcoin::to_hex(bitcoin::Bytes(txid.begin(), txid.end())); }

void append_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace services
