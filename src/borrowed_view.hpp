#pragma once

// The view form of owned records, so that code written for a package view serves an Application
// as well: texts and segment data are borrowed from the records, the numbers-only lists copied.

#include <vector>

#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

struct BorrowedView {
  ApplicationView view;
  // Every step's metadata views end to end: the steps' spans point into it. A move keeps the
  // buffer, so the spans stay valid with the moved object.
  std::vector<ProfileMetadataView> metadata;
};

// Refers into `application`, which must outlive the view and stay unchanged while it is used.
BorrowedView borrow_view(const Application& application);

}  // namespace dova::package
