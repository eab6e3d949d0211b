#pragma once

// The readers' one idiom for a message list.

#include <vector>

#include "decode_budget.hpp"
#include "dova/package/error.hpp"
#include "list_encoding.hpp"

namespace dova::package {

// A list not encoded as its field's type declares is refused (list_encoding.hpp), for the owned
// records and the package view alike. The records are charged to the budget before they are
// allocated, then `convert(element, budget,
// record)` fills each default-constructed record where it stays, in list order, stopping at the
// first fault.
template <class List, class Record, class Convert>
Result<void> read_list_into(List list, DecodeBudget& budget, std::vector<Record>& records,
                            Convert&& convert) {
  require_list_encoding(list);
  budget.charge(list.size(), sizeof(Record));
  records.reserve(list.size());
  for (auto element : list) {
    if (auto converted = convert(element, budget, records.emplace_back()); !converted) {
      return converted;
    }
  }
  return {};
}

}  // namespace dova::package
