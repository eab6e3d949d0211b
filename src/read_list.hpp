#pragma once

// The readers' one idiom for a message list.

#include <vector>

#include "decode_budget.hpp"
#include "dova/package/error.hpp"

namespace dova::package {

// The records are charged to the budget before they are allocated, then `convert(element, budget,
// record)` fills each default-constructed record where it stays, in list order, stopping at the
// first fault.
template <class List, class Record, class Convert>
Result<void> read_list_into(List list, DecodeBudget& budget, std::vector<Record>& records,
                            Convert&& convert) {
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
