#include "wallet_core/book/history_csv.h"

#include <chrono>
#include <cstdio>

#include "wallet_core/amount_text.h"
#include "wallet_core/secrets/atomic_file.h"

namespace wallet {
namespace {

constexpr const char* CRLF = "\r\n";

// RFC 4180: quoted only when needed, inner quotes doubled.
void put_field(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Unix seconds as yyyy-MM-dd HH:mm:ss in UTC, by the proleptic Gregorian
// calendar; no time-zone database or locale involved.
std::string utc_text(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[48];  // room for any year an int64 of seconds can reach
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

}  // namespace

std::string history_csv(const std::vector<HistoryEntry>& txs) {
  std::string out = HISTORY_CSV_HEADER;
  out += CRLF;
  for (const HistoryEntry& e : txs) {
    put_field(out, e.confirmed && e.time ? utc_text(*e.time) : std::string());
    out += ',';
    put_field(out, e.txid.hex());
    out += ',';
    put_field(out, btc(e.delta));
    out += ',';
    put_field(out, e.delta < 0 && e.fee ? btc(*e.fee) : std::string());
    out += ',';
    out += e.confirmed ? "sí" : "no";
    out += CRLF;
  }
  return out;
}

void export_history_csv(const std::filesystem::path& path, const std::vector<HistoryEntry>& txs) {
  write_file_atomic(path, history_csv(txs));
}

}  // namespace wallet
