#pragma once

// Everything of the dova_package library: records, validation, package and report files, files
// written whole or not at all, tile images, cycle profile reports, content digests, differences
// between applications and structured logging.

#include "dova/package/constants.hpp"
#include "dova/package/debug_text.hpp"
#include "dova/package/diff.hpp"
#include "dova/package/diff_fields.hpp"
#include "dova/package/digest.hpp"
#include "dova/package/error.hpp"
#include "dova/package/fields.hpp"
#include "dova/package/file_kind.hpp"
#include "dova/package/log.hpp"
#include "dova/package/mapped_file.hpp"
#include "dova/package/package_view.hpp"
#include "dova/package/profile.hpp"
#include "dova/package/profile_analysis.hpp"
#include "dova/package/profile_analysis_fields.hpp"
#include "dova/package/records.hpp"
#include "dova/package/replaced_file.hpp"
#include "dova/package/runtime_output.hpp"
#include "dova/package/step.hpp"
#include "dova/package/version.hpp"
#include "dova/package/wire.hpp"
