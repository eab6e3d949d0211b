#pragma once

// The view form of owned records, so that code written for a package view serves an Application
// as well: texts and segment data are borrowed from the records, the numbers-only lists copied.

#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

// Refers into `application`, which must outlive the view and stay unchanged while it is used.
ApplicationView borrow_view(const Application& application);

}  // namespace dova::package
