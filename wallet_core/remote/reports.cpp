/*
 * Looks up, hands over and adds address reports, and turns a parsed answer back into text so that
 * it passes through the same streaming reader.
 */
#include "wallet_core/remote/reports.h"

#include "wallet_core/errors.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/json_stream.h"
#include "wallet_core/remote/report_reader.h"

namespace wallet {

const AddressReports::Entry& AddressReports::entry(const std::string& address) const {
  // A fault of the whole answer comes first, since with one a missing entry says nothing about
  // that address.
  if (!fault_.empty()) throw AnswerError(fault_);
  const auto it = entries_.find(address);
  if (it == entries_.end())
    throw AnswerError("Respuesta del servicio no válida: falta el informe de la dirección " + address);
  if (!it->second.fault.empty()) throw AnswerError(it->second.fault);
  return it->second;
}

const detail::Report& AddressReports::at(const std::string& address) const { return entry(address).report; }

detail::Report AddressReports::take(const std::string& address) {
  // Called for its throws alone: past it, the find below cannot miss. The emptied entry and its
  // charge stay, so a second take does not throw.
  entry(address);
  return std::move(entries_.find(address)->second.report);
}

void AddressReports::put(const std::string& address, detail::Report report, Charge charge) {
  // Replaces whatever address had, a fault included.
  entries_[address] = Entry{std::move(report), {}};
  charge_.absorb(std::move(charge));
}

AddressReports read_reports(const Json& answer, const std::vector<std::string>& addrs, std::shared_ptr<KeptBudget> budget) {
  detail::ReportsReader reader(detail::ReportsReader::Shape::reports, addrs, std::move(budget));
  JsonStream stream(reader, ANSWER_ADDRESS_BATCH);
  stream.feed(dump_json(answer));
  stream.finish();
  reader.finish();
  return reader.reports();
}

}  // namespace wallet
