#pragma once

// What a file's bytes hold: an application package, a cycle profile report, or neither. Both are
// framed messages of the same framing, so a reader handed the other kind may fail in confusing
// ways; this tells the user what the file is instead.

#include <cstdint>
#include <span>
#include <string_view>

namespace dova::package {

enum class FileKind { ApplicationPackage, ProfileReport, Unknown };

// "application package", "cycle profile report" or "unknown".
std::string_view to_string(FileKind kind);

// Judges by the message root, never throws and never fails:
// - ApplicationPackage when the root carries the package target name (PACKAGE_TARGET) in its
//   target field, whatever its version or memory window;
// - ProfileReport when the bytes read as a report (ProfileReport::read), or, for a damaged
//   message, when its root has the report's shape (a supported profile schema version and one
//   pointer);
// - Unknown otherwise.
// A truncated message is judged by the part of its first segment that is present, so a cut-off
// package is still recognised.
FileKind identify_file(std::span<const std::uint8_t> bytes);

}  // namespace dova::package
