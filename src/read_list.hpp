#pragma once

// The readers' one idiom for a message list.

#include <cstdint>
#include <vector>

#include "decode_budget.hpp"
#include "dova/package/error.hpp"
#include "list_encoding.hpp"

namespace dova::package {

// A list not encoded as its field's type declares is refused (list_encoding.hpp), for the owned
// records and the package view alike. The records are charged to the budget before they are
// allocated, then `convert(element, budget, record)` fills each default-constructed record where
// it stays, in list order, stopping at the first fault. `budget` is a DecodeBudget or a walk's
// state built on one, passed on to `convert` as it is; the outcome is of the type `convert`
// returns (a Result<void>, or anything else that tests true when nothing is wrong). Each record
// is charged `record_bytes`: its own size unless it stands for a larger one.
template <class List, class Budget, class Record, class Convert>
auto read_list_into(List list, Budget& budget, std::vector<Record>& records, Convert&& convert,
                    std::uint64_t record_bytes = sizeof(Record))
    -> decltype(convert(*list.begin(), budget, records.emplace_back())) {
  require_list_encoding(list);
  DecodeBudget& charged = budget;
  charged.charge(list.size(), record_bytes);
  records.reserve(list.size());
  for (auto element : list) {
    if (auto converted = convert(element, budget, records.emplace_back()); !converted) {
      return converted;
    }
  }
  return {};
}

}  // namespace dova::package
