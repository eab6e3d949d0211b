#pragma once

// What differs between two applications, item by item.
//
// Items are matched by what they are, never by where they stand in a list, so inserting one item
// does not make every later one look changed:
//   tiles by physical tile; segments by tile and address; inputs, outputs and weights by name
//   (a binding that changes direction is removed from one list and added to the other); host
//   pages by index; host calls by name and position among the calls of that name; entry points
//   by name; device configuration writes by offset; debug symbols by name; debug regions by tile
//   and address; profile plans by tile; profile steps by plan and local index.
// Where items share an identity (two entry points or debug symbols of one name, two debug regions
// at one address, a segment of no size at another's address, or any two items of an application
// that fails validation), equal
// ones are matched first, so that their order means nothing either; the rest of them the n-th in
// one application with the n-th in the other (steps, tiles and the lists whose order means
// something only so).
//
// Where a list's order has a meaning (inputs, outputs and weights, host calls, the attach order,
// the steps of a profile plan), a changed order is one `Reordered` entry for the whole list, with
// the field "order" before and after; it is a difference. The order of the other lists means
// nothing, so two applications that differ only there hold the same application.
//
// An added or removed tile or profile plan is one entry; its segments or steps are not listed
// one by one.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "dova/package/error.hpp"
#include "dova/package/package_view.hpp"
#include "dova/package/records.hpp"

namespace dova::package {

enum class DiffItemKind : std::uint8_t {
  Application,   // the application's own fields: compiler_version
  HostExchange,  // startup_mark, command_page, command_offset
  Tile,
  Segment,
  Input,
  Output,
  Weight,
  HostPage,
  HostCall,
  AttachOrder,
  EntryPoint,
  ConfigWrite,
  DebugSymbol,
  DebugRegion,
  ProfilePlan,
  ProfileStep,
};

// Every kind, in declaration order.
inline constexpr DiffItemKind DIFF_ITEM_KINDS[] = {
    DiffItemKind::Application, DiffItemKind::HostExchange, DiffItemKind::Tile,
    DiffItemKind::Segment,     DiffItemKind::Input,        DiffItemKind::Output,
    DiffItemKind::Weight,      DiffItemKind::HostPage,     DiffItemKind::HostCall,
    DiffItemKind::AttachOrder, DiffItemKind::EntryPoint,   DiffItemKind::ConfigWrite,
    DiffItemKind::DebugSymbol, DiffItemKind::DebugRegion,  DiffItemKind::ProfilePlan,
    DiffItemKind::ProfileStep};

enum class DiffChange : std::uint8_t { Added, Removed, Changed, Reordered };

// "segment", "host call", "config write", ... and "added", "removed", "changed", "reordered".
std::string_view to_string(DiffItemKind kind);
std::string_view to_string(DiffChange change);

// One field of a matched item, as text: numbers in decimal (addresses and offsets in tile memory
// as "0x" and hexadecimal), texts in double quotes, segment data as "sha256:<digest>, N bytes",
// a slice table as "N slices, sha256:<digest>", other lists by their records' debug text.
struct FieldChange {
  std::string field;
  std::string before;
  std::string after;

  bool operator==(const FieldChange&) const = default;
};

struct DiffEntry {
  DiffItemKind kind = DiffItemKind::Application;
  DiffChange change = DiffChange::Changed;
  // The item's identity as text: `tile 3`, `tile 3 segment 0x4c000`, `input "x"`,
  // `host call "copy" #1`, `config write 0x10`, ...; for a reordered list, the list: `inputs`.
  std::string item;
  // Changed: every field that differs. Reordered: "order", the identities before and after.
  // Added and removed entries list none.
  std::vector<FieldChange> fields;
  // Bytes of data the item carries in each application, 0 where it is absent: a segment's data,
  // a tile's segment data, a binding's file image (binding_size), a host page's size, a host
  // call's slices. Items that carry no data, and reordered lists, have 0 on both sides.
  std::uint64_t size_before = 0;
  std::uint64_t size_after = 0;

  bool operator==(const DiffEntry&) const = default;
};

struct ApplicationDiff {
  // Biggest changes first: by the size of |size_after - size_before|, then by the larger of the
  // two sizes; entries that tie keep the order of DIFF_ITEM_KINDS and of the lists.
  std::vector<DiffEntry> entries;

  // True when the two applications hold the same application (their files may still differ).
  bool same() const { return entries.empty(); }

  bool operator==(const ApplicationDiff&) const = default;
};

// How many entries of one kind each change has; the summary of a diff, one row per kind.
struct DiffCount {
  DiffItemKind kind = DiffItemKind::Application;
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t changed = 0;
  std::size_t reordered = 0;

  bool operator==(const DiffCount&) const = default;
};

// What changed from `before` to `after`. Neither application is validated. Fails only where a
// digest cannot be computed or memory runs out. Segment data are compared byte for byte; only data
// that differ are hashed, for the digests the entry shows.
Result<ApplicationDiff> diff(const Application& before, const Application& after);
// The same over two package views, reading texts and segment data in place: two mapped files
// are compared without a copy of either.
Result<ApplicationDiff> diff(const PackageView& before, const PackageView& after);
Result<ApplicationDiff> diff(const ApplicationView& before, const ApplicationView& after);

// One row per kind that has entries, in the order of DIFF_ITEM_KINDS.
std::vector<DiffCount> diff_counts(const ApplicationDiff& diff);

std::ostream& operator<<(std::ostream& out, DiffItemKind kind);
std::ostream& operator<<(std::ostream& out, DiffChange change);
std::ostream& operator<<(std::ostream& out, const FieldChange& change);
std::ostream& operator<<(std::ostream& out, const DiffEntry& entry);
std::ostream& operator<<(std::ostream& out, const ApplicationDiff& diff);
std::ostream& operator<<(std::ostream& out, const DiffCount& count);

}  // namespace dova::package
