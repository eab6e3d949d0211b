// Matching two applications item by item and listing what differs.

#include "dova/package/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <compare>
#include <concepts>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "borrowed_view.hpp"
#include "dova/package/debug_text.hpp"
#include "dova/package/diff_fields.hpp"
#include "dova/package/digest.hpp"
#include "dova/package/wire.hpp"
#include "enum_names.hpp"
#include "guarded.hpp"
#include "seeded_hash.hpp"
#include "text_form.hpp"

namespace dova::package {
namespace {

// A count and its noun: "1 slice", "2 slices".
std::string count_of(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// An address or offset shown in hexadecimal.
struct Hex {
  std::uint64_t value;
  bool operator==(const Hex&) const = default;
};

std::string show(std::uint32_t value) { return std::to_string(value); }
std::string show(std::uint64_t value) { return std::to_string(value); }
std::string show(Hex value) { return fmt::format("0x{:x}", value.value); }
std::string show(std::string_view text) { return quoted(text); }
std::string show(ProfileStepKind kind) { return std::string(to_string(kind)); }

// Item texts come from debug_text (debug_text.hpp): a failed allocation comes out of it as
// std::bad_alloc, for the guard at the boundary, never as a cut-off text in a diff. A viewed item
// reads as its record does.
std::string debug_text(const ProfileMetadataView& m) {
  return debug_text(ProfileMetadata{std::string(m.name), std::string(m.value)});
}

// Equality of items and lists, for records and the views that have no operator==.
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

bool same(const ProfileMetadataView& a, const ProfileMetadataView& b) {
  return a.name == b.name && a.value == b.value;
}

template <class T>
bool same_lists(std::span<const T> a, std::span<const T> b) {
  return std::ranges::equal(a, b, [](const T& x, const T& y) { return same(x, y); });
}

// Segment data: a byte comparison, which costs far less than the digests shown for data that
// differs.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string show(const std::vector<std::uint32_t>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text + "]";
}

// Short lists in full; a long one by its length and its first element that differs from the
// other side, so a change deep in a long list stays readable.
constexpr std::size_t LIST_SHOWN_IN_FULL = 8;

template <class T>
std::pair<std::string, std::string> show_lists(std::span<const T> a, std::span<const T> b) {
  if (a.size() <= LIST_SHOWN_IN_FULL && b.size() <= LIST_SHOWN_IN_FULL) {
    const auto full = [](std::span<const T> list) {
      std::string text = "[";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) text += ", ";
        text += debug_text(list[i]);
      }
      return text + "]";
    };
    return {full(a), full(b)};
  }
  const auto [first_a, first_b] =
      std::ranges::mismatch(a, b, [](const T& x, const T& y) { return same(x, y); });
  const auto at = static_cast<std::size_t>(first_a - a.begin());
  const auto side = [at](std::span<const T> list) {
    if (at >= list.size()) return count_of(list.size(), "entry", "entries");
    return fmt::format("{}, [{}] {}", count_of(list.size(), "entry", "entries"), at,
                       debug_text(list[at]));
  };
  return {side(a), side(b)};
}

// A record described by a field list (fields.hpp), and a list of such records.
struct AnyField {
  template <class T>
  void operator()(std::string_view, const T&) {}
};
template <class R>
concept Described = requires(AnyField& visitor, const R& record) {
  fields(visitor, record);
};
template <class T>
concept ListOfRecords =
    std::ranges::contiguous_range<T> && Described<std::ranges::range_value_t<T>>;

// Hands field `index` of `record`, in field-list order, to `use`.
template <class R, class Use>
void with_field(const R& record, std::size_t index, Use use) {
  std::size_t at = 0;
  auto visit = [&](std::string_view, const auto& value) {
    if (at++ == index) use(value);
  };
  fields(visit, record);
}

// Whether two items agree in every field (a list of records element by element).
template <class R>
bool same_fields(const R& a, const R& b) {
  bool all = true;
  std::size_t index = 0;
  auto compare = [&](std::string_view, const auto& x) {
    using T = std::remove_cvref_t<decltype(x)>;
    with_field(b, index++, [&](const auto& y) {
      if constexpr (std::same_as<std::remove_cvref_t<decltype(y)>, T>) {
        if constexpr (ListOfRecords<T>) {
          all = all && same_lists(std::span(x), std::span(y));
        } else {
          all = all && same(x, y);
        }
      }
    });
  };
  fields(compare, a);
  return all;
}

constexpr auto SAME_FIELDS = [](const auto& a, const auto& b) { return same_fields(a, b); };

template <class R>
std::uint64_t fields_hash(const R& record, const SeededHash& hash);

// Folds `value` into `h`: values that same_fields finds equal fold alike.
template <class T>
void fold_value(std::uint64_t& h, const SeededHash& hash, const T& value) {
  const auto fold = [&](std::uint64_t piece) { h = hash(h ^ piece); };
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    fold(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    fold(hash(std::string_view(value)));
  } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>> ||
                       std::is_same_v<T, std::vector<std::uint8_t>>) {
    fold(hash(std::string_view(reinterpret_cast<const char*>(value.data()), value.size())));
  } else if constexpr (std::ranges::range<T>) {
    fold(std::ranges::size(value));
    for (const auto& item : value) fold_value(h, hash, item);
  } else {
    static_assert(Described<T>, "a field of a type the hash does not know");
    fold(fields_hash(value, hash));
  }
}

// A hash of an item's fields, for matching equal items in groups too large to try every pair.
template <class R>
std::uint64_t fields_hash(const R& record, const SeededHash& hash) {
  std::uint64_t h = 0;
  auto visit = [&](std::string_view, const auto& value) { fold_value(h, hash, value); };
  fields(visit, record);
  return h;
}

// The identity of an item: its key and which of the items with that key it is.
template <class Key>
using Identity = std::pair<Key, std::size_t>;

template <class T, class KeyOf>
auto identities(const std::vector<T>& items, KeyOf key_of) {
  using Key = std::decay_t<decltype(key_of(items.front()))>;
  std::vector<Identity<Key>> ids;
  ids.reserve(items.size());
  std::map<Key, std::size_t> seen;
  for (const T& item : items) {
    Key key = key_of(item);
    const std::size_t occurrence = seen[key]++;
    ids.emplace_back(std::move(key), occurrence);
  }
  return ids;
}

// Items of two lists paired by identity: matched pairs in the first list's order, then what only
// one side holds.
template <class T, class Key>
struct Pairing {
  std::vector<std::pair<std::size_t, std::size_t>> matched;
  std::vector<std::size_t> removed;
  std::vector<std::size_t> added;
  std::vector<Identity<Key>> ids_before;
  std::vector<Identity<Key>> ids_after;

  // Whether the matched items stand in another order in the second list.
  bool reordered() const {
    std::vector<std::size_t> after_positions;
    after_positions.reserve(matched.size());
    for (const auto& pair : matched) after_positions.push_back(pair.second);
    return !std::ranges::is_sorted(after_positions);
  }
};

// Items that share a key (two entry points of one name, a segment of no size at another's
// address) are matched equal ones first, so that a list whose order means nothing compares the
// same in any order; the rest of them the n-th with the n-th. Up to this many pairs in one group,
// every pair is tried; past it, equal items are found by their fields' hash.
constexpr std::size_t MOST_PAIRS_TRIED = std::size_t{1} << 16;

// Matches each of `mine` with the first untaken equal one of `theirs`, in order.
template <class T, class Equal>
void match_equal(const std::vector<T>& before, const std::vector<T>& after,
                 const std::vector<std::size_t>& mine, const std::vector<std::size_t>& theirs,
                 Equal equal, std::vector<std::size_t>& match, std::vector<bool>& taken) {
  if (mine.size() * theirs.size() <= MOST_PAIRS_TRIED) {
    for (const std::size_t i : mine) {
      for (const std::size_t j : theirs) {
        if (!taken[j] && equal(before[i], after[j])) {
          match[i] = j;
          taken[j] = true;
          break;
        }
      }
    }
    return;
  }
  // The same matching, each item tried only against those of its hash (in order, from the first
  // not yet taken). The seed is new for each call, so no file can choose items that collide.
  const SeededHash hash;
  struct Bucket {
    std::vector<std::size_t> items;
    std::size_t first_free = 0;
  };
  std::unordered_map<std::uint64_t, Bucket, SeededHash> buckets(theirs.size(), hash);
  for (const std::size_t j : theirs) {
    if (!taken[j]) buckets[fields_hash(after[j], hash)].items.push_back(j);
  }
  for (const std::size_t i : mine) {
    const auto found = buckets.find(fields_hash(before[i], hash));
    if (found == buckets.end()) continue;
    Bucket& bucket = found->second;
    while (bucket.first_free < bucket.items.size() && taken[bucket.items[bucket.first_free]]) {
      ++bucket.first_free;
    }
    for (std::size_t k = bucket.first_free; k < bucket.items.size(); ++k) {
      const std::size_t j = bucket.items[k];
      if (!taken[j] && equal(before[i], after[j])) {
        match[i] = j;
        taken[j] = true;
        break;
      }
    }
  }
}

// `equal`: whether two items are the same in every field (SAME_FIELDS, which fields_hash agrees
// with), or nullptr where no such pairing is wanted (lists whose order means something, items
// with nested lists).
template <class T, class KeyOf, class Equal>
auto pair_up(const std::vector<T>& before, const std::vector<T>& after, KeyOf key_of, Equal equal) {
  using Key = std::decay_t<decltype(key_of(before.front()))>;
  Pairing<T, Key> pairing;
  pairing.ids_before = identities(before, key_of);
  pairing.ids_after = identities(after, key_of);
  std::map<Key, std::vector<std::size_t>> before_by_key;
  std::map<Key, std::vector<std::size_t>> after_by_key;
  for (std::size_t i = 0; i < before.size(); ++i) {
    before_by_key[pairing.ids_before[i].first].push_back(i);
  }
  for (std::size_t j = 0; j < after.size(); ++j) {
    after_by_key[pairing.ids_after[j].first].push_back(j);
  }
  constexpr auto none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> match(before.size(), none);
  std::vector<bool> taken(after.size(), false);
  for (const auto& [key, mine] : before_by_key) {
    const auto found = after_by_key.find(key);
    if (found == after_by_key.end()) continue;
    const std::vector<std::size_t>& theirs = found->second;
    if constexpr (!std::is_same_v<Equal, std::nullptr_t>) {
      if (mine.size() > 1 || theirs.size() > 1) {
        match_equal(before, after, mine, theirs, equal, match, taken);
      }
    }
    std::size_t next = 0;
    for (const std::size_t i : mine) {
      if (match[i] != none) continue;
      while (next < theirs.size() && taken[theirs[next]]) ++next;
      if (next == theirs.size()) break;
      match[i] = theirs[next];
      taken[theirs[next]] = true;
    }
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (match[i] == none) {
      pairing.removed.push_back(i);
    } else {
      pairing.matched.emplace_back(i, match[i]);
    }
  }
  for (std::size_t j = 0; j < after.size(); ++j) {
    if (!taken[j]) pairing.added.push_back(j);
  }
  return pairing;
}

std::uint64_t data_bytes(const TileImageView& tile) {
  std::uint64_t total = 0;
  for (const SegmentView& segment : tile.segments) total += segment.data.size();
  return total;
}

// Slice sizes are declared, not held: their sum may pass 2^64 - 1 and then stays there.
std::uint64_t data_bytes(const HostCallView& call) {
  std::uint64_t total = 0;
  for (const HostSlice& slice : call.inputs) total = saturating_add(total, slice.size);
  for (const HostSlice& slice : call.outputs) total = saturating_add(total, slice.size);
  return total;
}

class Differ {
 public:
  std::vector<DiffEntry> entries;
  std::optional<PackageError> failure;

  // Collects the fields of one matched item that differ; adds the entry if any do.
  // The entry joins the list with its first changed field, so nothing is left to do (and to
  // allocate) when the collector goes; an entry stands before the ones added after it.
  class Changes {
   public:
    Changes(Differ& differ, DiffEntry entry) : differ_(differ), entry_(std::move(entry)) {}
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;

    template <class T>
    Changes& field(std::string_view name, const T& before, const T& after) {
      if (!same(before, after)) add(name, show(before), show(after));
      return *this;
    }

    template <class T>
    Changes& list(std::string_view name, const std::vector<T>& before,
                  const std::vector<T>& after) {
      return list(name, std::span<const T>(before), std::span<const T>(after));
    }

    template <class T>
    Changes& list(std::string_view name, std::span<const T> before, std::span<const T> after) {
      if (!same_lists(before, after)) {
        auto [a, b] = show_lists(before, after);
        add(name, std::move(a), std::move(b));
      }
      return *this;
    }

    // Every field of the two items but their key field, in the order of the record's field
    // list: a list of records element by element, anything else as one value. A field added to
    // the record is compared without a change here.
    template <class R>
    Changes& fields_but(std::string_view key, const R& before, const R& after) {
      std::size_t index = 0;
      auto compare = [&](std::string_view name, const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        with_field(after, index++, [&](const auto& y) {
          if constexpr (std::same_as<std::remove_cvref_t<decltype(y)>, T>) {
            if (name == key) return;
            if constexpr (ListOfRecords<T>) {
              list(name, std::span(x), std::span(y));
            } else {
              field(name, x, y);
            }
          }
        });
      };
      fields(compare, before);
      return *this;
    }

    // The item's name, for naming the items inside it.
    const std::string& item() const { return entry_.item; }

    void add(std::string_view name, std::string before, std::string after) {
      FieldChange change{std::string(name), std::move(before), std::move(after)};
      if (!index_) {
        differ_.entries.push_back(entry_);
        index_ = differ_.entries.size() - 1;
      }
      differ_.entries[*index_].fields.push_back(std::move(change));
    }

   private:
    Differ& differ_;
    DiffEntry entry_;
    std::optional<std::size_t> index_;  // of the entry in the list, once it has a field
  };

  void add(DiffItemKind kind, DiffChange change, std::string item, std::uint64_t size_before,
           std::uint64_t size_after) {
    entries.push_back(DiffEntry{kind, change, std::move(item), {}, size_before, size_after});
  }

  Changes changes(DiffItemKind kind, std::string item, std::uint64_t size_before,
                  std::uint64_t size_after) {
    return Changes(
        *this, DiffEntry{kind, DiffChange::Changed, std::move(item), {}, size_before, size_after});
  }

  void reordered(DiffItemKind kind, std::string list, std::string before, std::string after) {
    entries.push_back(DiffEntry{kind,
                                DiffChange::Reordered,
                                std::move(list),
                                {FieldChange{"order", std::move(before), std::move(after)}},
                                0,
                                0});
  }

  std::string digest_text(std::span<const std::uint8_t> bytes) {
    auto digest = sha256(bytes);
    if (!digest) {
      if (!failure) failure = digest.error();
      return "sha256 unavailable";
    }
    return "sha256:" + digest->hex();
  }

  // Matches two lists, reports the added and removed items and hands each matched pair to
  // `compare` with the collector of its changes, which knows the pair's kind, name and sizes;
  // reports an order change when `ordered` and the matched items moved.
  template <class T, class KeyOf, class Name, class Size, class Compare,
            class Equal = std::nullptr_t>
  void compare_lists(DiffItemKind kind, std::string_view list_name, bool ordered,
                     const std::vector<T>& before, const std::vector<T>& after, KeyOf key_of,
                     Name name_of, Size size_of, Compare compare, Equal equal = nullptr) {
    const auto pairing = pair_up(before, after, key_of, equal);
    for (const auto& [i, j] : pairing.matched) {
      Changes item =
          changes(kind, name_of(pairing.ids_before[i]), size_of(before[i]), size_of(after[j]));
      compare(before[i], after[j], item);
    }
    for (std::size_t i : pairing.removed) {
      add(kind, DiffChange::Removed, name_of(pairing.ids_before[i]), size_of(before[i]), 0);
    }
    for (std::size_t j : pairing.added) {
      add(kind, DiffChange::Added, name_of(pairing.ids_after[j]), 0, size_of(after[j]));
    }
    if (ordered && pairing.reordered()) {
      const auto order = [&](const auto& ids, bool before_side) {
        std::vector<bool> common(ids.size(), false);
        for (const auto& [i, j] : pairing.matched) common[before_side ? i : j] = true;
        std::string text = "[";
        bool first = true;
        for (std::size_t k = 0; k < ids.size(); ++k) {
          if (!common[k]) continue;
          if (!first) text += ", ";
          first = false;
          text += name_of(ids[k]);
        }
        return text + "]";
      };
      reordered(kind, std::string(list_name), order(pairing.ids_before, true),
                order(pairing.ids_after, false));
    }
  }
};

// Identity texts.
template <class Key>
std::string occurrence_suffix(const Identity<Key>& id) {
  return id.second == 0 ? std::string() : fmt::format(" #{}", id.second);
}

std::string tile_name(std::uint32_t tile) { return fmt::format("tile {}", tile); }

// The name of an item keyed by its name: `label "name"`, and which of that name it is.
auto named(std::string_view label) {
  return [label](const Identity<std::string_view>& id) {
    return fmt::format("{} {}{}", label, quoted(id.first), occurrence_suffix(id));
  };
}

std::string region_tile_name(std::uint32_t tile) {
  return tile == 0xFFFFFFFFu ? std::string("no single tile") : tile_name(tile);
}

// `tile`: the tile's item name, which tells a repeated tile's segments from the first one's.
void compare_segments(Differ& d, const std::string& tile, const TileImageView& a,
                      const TileImageView& b) {
  d.compare_lists(
      DiffItemKind::Segment, "segments", false, a.segments, b.segments,
      [](const SegmentView& s) { return s.address; },
      [&](const Identity<std::uint32_t>& id) {
        return fmt::format("{} segment 0x{:x}{}", tile, id.first, occurrence_suffix(id));
      },
      [](const SegmentView& s) { return std::uint64_t{s.data.size()}; },
      [&](const SegmentView& x, const SegmentView& y, Differ::Changes& c) {
        c.field("memory_size", x.memory_size, y.memory_size).field("flags", x.flags, y.flags);
        if (!same(x.data, y.data)) {
          c.add("data",
                fmt::format("{}, {}", d.digest_text(x.data),
                            count_of(x.data.size(), "byte", "bytes")),
                fmt::format("{}, {}", d.digest_text(y.data),
                            count_of(y.data.size(), "byte", "bytes")));
        }
      },
      SAME_FIELDS);
}

void compare_tiles(Differ& d, const ApplicationView& a, const ApplicationView& b) {
  d.compare_lists(
      DiffItemKind::Tile, "tiles", false, a.tiles, b.tiles,
      [](const TileImageView& t) { return t.physical_tile; },
      [](const Identity<std::uint32_t>& id) { return tile_name(id.first) + occurrence_suffix(id); },
      [](const TileImageView& t) { return data_bytes(t); },
      [&](const TileImageView& x, const TileImageView& y, Differ::Changes& c) {
        // The tile's own fields first, so that its entry stands before its segments'.
        c.field("entry_point", Hex{x.entry_point}, Hex{y.entry_point})
            .field("command_address", Hex{x.command_address}, Hex{y.command_address})
            .field("diagnostic_address", Hex{x.diagnostic_address}, Hex{y.diagnostic_address});
        compare_segments(d, c.item(), x, y);
      });
}

void compare_bindings(Differ& d, DiffItemKind kind, std::string_view direction,
                      std::string_view list_name, const std::vector<BindingView>& a,
                      const std::vector<BindingView>& b) {
  d.compare_lists(
      kind, list_name, true, a, b, [](const BindingView& binding) { return binding.name; },
      named(direction), [](const BindingView& binding) { return binding_size(binding); },
      [&](const BindingView& x, const BindingView& y, Differ::Changes& c) {
        c.field("dtype", x.dtype, y.dtype).field("shape", x.shape, y.shape);
        if (x.slices != y.slices) {
          const auto table = [&](const BindingView& binding) {
            return fmt::format("{}, {}", count_of(binding.slices.size(), "slice", "slices"),
                               d.digest_text(slice_table_bytes(binding.slices)));
          };
          c.add("slices", table(x), table(y));
        }
      });
}

void compare_host_exchange(Differ& d, const HostExchangeView& a, const HostExchangeView& b) {
  d.changes(DiffItemKind::HostExchange, "host exchange", 0, 0)
      .field("startup_mark", a.startup_mark, b.startup_mark)
      .field("command_page", a.command_page, b.command_page)
      .field("command_offset", a.command_offset, b.command_offset);

  d.compare_lists(
      DiffItemKind::HostPage, "host pages", false, a.pages, b.pages,
      [](const HostPage& page) { return page.index; },
      [](const Identity<std::uint32_t>& id) {
        return fmt::format("host page {}{}", id.first, occurrence_suffix(id));
      },
      [](const HostPage& page) { return page.size; },
      [&](const HostPage& x, const HostPage& y, Differ::Changes& c) {
        c.field("size", x.size, y.size);
      },
      SAME_FIELDS);

  d.compare_lists(
      DiffItemKind::HostCall, "host calls", true, a.calls, b.calls,
      [](const HostCallView& call) { return call.name; },
      [](const Identity<std::string_view>& id) {
        return fmt::format("host call {} #{}", quoted(id.first), id.second);
      },
      [](const HostCallView& call) { return data_bytes(call); },
      [&](const HostCallView& x, const HostCallView& y, Differ::Changes& c) {
        c.fields_but("name", x, y);
      });

  // The attach order is one item: a list of page indices in which a page may recur.
  if (a.attach_order != b.attach_order) {
    auto sorted_a = a.attach_order;
    auto sorted_b = b.attach_order;
    std::ranges::sort(sorted_a);
    std::ranges::sort(sorted_b);
    if (sorted_a == sorted_b) {
      d.reordered(DiffItemKind::AttachOrder, "attach order", show(a.attach_order),
                  show(b.attach_order));
    } else {
      d.changes(DiffItemKind::AttachOrder, "attach order", 0, 0)
          .field("pages", a.attach_order, b.attach_order);
    }
  }
}

// Steps ordered by everything but their position, for telling a reordered plan from a changed
// one.
std::strong_ordering content_order(const ProfileStepView& x, const ProfileStepView& y) {
  const auto head = [](const ProfileStepView& s) {
    return std::tie(s.phase, s.epoch, s.operation, s.kind, s.kernel, s.exchange_event_cycles);
  };
  if (const auto order = head(x) <=> head(y); order != 0) return order;
  const auto metadata = [](const ProfileMetadataView& m, const ProfileMetadataView& n) {
    return std::tie(m.name, m.value) <=> std::tie(n.name, n.value);
  };
  if (const auto order = std::lexicographical_compare_three_way(
          x.metadata.begin(), x.metadata.end(), y.metadata.begin(), y.metadata.end(), metadata);
      order != 0) {
    return order;
  }
  const auto activity = [](const ProfileExchangeActivity& e, const ProfileExchangeActivity& f) {
    return std::tie(e.kind, e.start_cycle, e.end_cycle) <=>
           std::tie(f.kind, f.start_cycle, f.end_cycle);
  };
  return std::lexicographical_compare_three_way(
      x.exchange_activities.begin(), x.exchange_activities.end(), y.exchange_activities.begin(),
      y.exchange_activities.end(), activity);
}

// Positions of the steps sorted by content; equal steps keep their order.
std::vector<std::uint32_t> by_content(const std::vector<ProfileStepView>& steps) {
  std::vector<std::uint32_t> positions(steps.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::uint32_t>(i);
  std::ranges::stable_sort(positions, [&steps](std::uint32_t i, std::uint32_t j) {
    return content_order(steps[i], steps[j]) < 0;
  });
  return positions;
}

// `plan`: the plan's item name, which tells a repeated plan's steps from the first one's.
void compare_steps(Differ& d, const std::string& plan, const TileProfilePlanView& a,
                   const TileProfilePlanView& b) {
  const auto same_step = [](const ProfileStepView& x, const ProfileStepView& y) {
    return x.local_index == y.local_index && content_order(x, y) == 0;
  };
  if (a.steps.size() == b.steps.size() && !std::ranges::equal(a.steps, b.steps, same_step)) {
    const std::vector<std::uint32_t> sorted_a = by_content(a.steps);
    const std::vector<std::uint32_t> sorted_b = by_content(b.steps);
    const bool permutation =
        std::ranges::equal(sorted_a, sorted_b, [&](std::uint32_t i, std::uint32_t j) {
          return content_order(a.steps[i], b.steps[j]) == 0;
        });
    // Local indices belong to positions in a valid plan; where they changed as well (an invalid
    // plan), the steps are matched by index below so that the change shows.
    const bool same_indices = std::ranges::equal(
        a.steps, b.steps, {}, &ProfileStepView::local_index, &ProfileStepView::local_index);
    if (permutation && same_indices) {
      // The same steps in another order: each new position names the old one it came from. Of
      // equal steps, the n-th in the new order came from the n-th in the old.
      std::vector<std::uint32_t> moved(b.steps.size());
      for (std::size_t k = 0; k < sorted_b.size(); ++k) moved[sorted_b[k]] = sorted_a[k];
      std::vector<std::uint32_t> identity(a.steps.size());
      for (std::size_t i = 0; i < identity.size(); ++i) {
        identity[i] = static_cast<std::uint32_t>(i);
      }
      // In the same order the steps differ only in their local indices: the steps are matched by
      // those below, and the change shows there.
      if (moved != identity) {
        d.reordered(DiffItemKind::ProfileStep, plan + " steps", show(identity), show(moved));
        return;
      }
    }
  }
  // Ordered: steps matched by index may still have moved (only in a plan whose indices are not
  // its positions).
  d.compare_lists(
      DiffItemKind::ProfileStep, plan + " steps", true, a.steps, b.steps,
      [](const ProfileStepView& step) { return step.local_index; },
      [&](const Identity<std::uint32_t>& id) {
        return fmt::format("{} step {}{}", plan, id.first, occurrence_suffix(id));
      },
      [](const ProfileStepView&) { return std::uint64_t{0}; },
      [&](const ProfileStepView& x, const ProfileStepView& y, Differ::Changes& c) {
        c.fields_but("local_index", x, y);
      });
}

void compare_rest(Differ& d, const ApplicationView& a, const ApplicationView& b) {
  const auto no_size = [](const auto&) { return std::uint64_t{0}; };

  d.compare_lists(
      DiffItemKind::EntryPoint, "entry points", false, a.entry_points, b.entry_points,
      [](const EntryPointView& e) { return e.name; }, named("entry point"), no_size,
      [&](const EntryPointView& x, const EntryPointView& y, Differ::Changes& c) {
        c.field("command", x.command, y.command)
            .field("external_syncs", x.external_syncs, y.external_syncs);
      },
      SAME_FIELDS);

  d.compare_lists(
      DiffItemKind::ConfigWrite, "config writes", false, a.device_config_writes,
      b.device_config_writes, [](const DeviceConfigWrite& w) { return w.offset; },
      [](const Identity<std::uint32_t>& id) {
        return fmt::format("config write 0x{:x}{}", id.first, occurrence_suffix(id));
      },
      no_size,
      [&](const DeviceConfigWrite& x, const DeviceConfigWrite& y, Differ::Changes& c) {
        c.field("value", Hex{x.value}, Hex{y.value});
      },
      SAME_FIELDS);

  d.compare_lists(
      DiffItemKind::DebugSymbol, "debug symbols", false, a.debug_symbols, b.debug_symbols,
      [](const DebugSymbolView& s) { return s.name; }, named("debug symbol"), no_size,
      [&](const DebugSymbolView& x, const DebugSymbolView& y, Differ::Changes& c) {
        c.field("address", Hex{x.address}, Hex{y.address});
      },
      SAME_FIELDS);

  d.compare_lists(
      DiffItemKind::DebugRegion, "debug regions", false, a.debug_regions, b.debug_regions,
      [](const DebugRegionView& r) { return std::pair(r.physical_tile, r.address); },
      [](const Identity<std::pair<std::uint32_t, std::uint32_t>>& id) {
        return fmt::format("debug region 0x{:x} on {}{}", id.first.second,
                           region_tile_name(id.first.first), occurrence_suffix(id));
      },
      no_size,
      [&](const DebugRegionView& x, const DebugRegionView& y, Differ::Changes& c) {
        c.field("size", x.size, y.size).field("name", x.name, y.name);
      },
      SAME_FIELDS);

  d.compare_lists(
      DiffItemKind::ProfilePlan, "profile plans", false, a.profile_tiles, b.profile_tiles,
      [](const TileProfilePlanView& p) { return p.physical_tile; },
      [](const Identity<std::uint32_t>& id) {
        return fmt::format("profile plan {}{}", tile_name(id.first), occurrence_suffix(id));
      },
      no_size,
      [&](const TileProfilePlanView& x, const TileProfilePlanView& y, Differ::Changes& c) {
        compare_steps(d, c.item(), x, y);
      });
}

std::uint64_t size_delta(const DiffEntry& entry) {
  return entry.size_after > entry.size_before ? entry.size_after - entry.size_before
                                              : entry.size_before - entry.size_after;
}

}  // namespace

namespace {
constexpr std::array<std::string_view, std::size(DIFF_ITEM_KINDS)> ITEM_KIND_NAMES{
    "application",  "host exchange", "tile",         "segment",      "input",       "output",
    "weight",       "host page",     "host call",    "attach order", "entry point", "config write",
    "debug symbol", "debug region",  "profile plan", "profile step"};
static_assert(names_every_value(DiffItemKind::ProfileStep, ITEM_KIND_NAMES));
constexpr std::array<std::string_view, DIFF_CHANGES.size()> CHANGE_NAMES{"added", "removed",
                                                                         "changed", "reordered"};
static_assert(numbered_in_order(DIFF_CHANGES));
}  // namespace

std::string_view to_string(DiffItemKind kind) { return name_of(kind, ITEM_KIND_NAMES, "unknown"); }

std::string_view to_string(DiffChange change) { return name_of(change, CHANGE_NAMES, "unknown"); }

Result<ApplicationDiff> diff(const Application& before, const Application& after) {
  return guarded([&] {
    const BorrowedView a = borrow_view(before);
    const BorrowedView b = borrow_view(after);
    return diff(a.view, b.view);
  });
}

Result<ApplicationDiff> diff(const PackageView& before, const PackageView& after) {
  return diff(before.application(), after.application());
}

Result<ApplicationDiff> diff(const ApplicationView& before, const ApplicationView& after) {
  // Lists of a million steps make texts of megabytes: running out of memory is an error value.
  return guarded([&]() -> Result<ApplicationDiff> {
    Differ d;
    d.changes(DiffItemKind::Application, "application", 0, 0)
        .field("compiler_version", before.compiler_version, after.compiler_version);
    compare_host_exchange(d, before.host_exchange, after.host_exchange);
    compare_tiles(d, before, after);
    compare_bindings(d, DiffItemKind::Input, "input", "inputs", before.inputs, after.inputs);
    compare_bindings(d, DiffItemKind::Output, "output", "outputs", before.outputs, after.outputs);
    compare_bindings(d, DiffItemKind::Weight, "weight", "weights", before.weights, after.weights);
    compare_rest(d, before, after);
    if (d.failure) return tl::unexpected(*d.failure);

    // Entries were added in the order of the lists; the order of the kinds comes first on ties.
    std::ranges::stable_sort(d.entries, [](const DiffEntry& x, const DiffEntry& y) {
      return static_cast<int>(x.kind) < static_cast<int>(y.kind);
    });
    std::ranges::stable_sort(d.entries, [](const DiffEntry& x, const DiffEntry& y) {
      if (size_delta(x) != size_delta(y)) return size_delta(x) > size_delta(y);
      return std::max(x.size_before, x.size_after) > std::max(y.size_before, y.size_after);
    });
    return ApplicationDiff{std::move(d.entries)};
  });
}

std::vector<DiffCount> diff_counts(const ApplicationDiff& diff) {
  std::vector<DiffCount> counts;
  for (DiffItemKind kind : DIFF_ITEM_KINDS) {
    DiffCount count{kind};
    for (const DiffEntry& entry : diff.entries) {
      if (entry.kind != kind) continue;
      switch (entry.change) {
        case DiffChange::Added:
          ++count.added;
          break;
        case DiffChange::Removed:
          ++count.removed;
          break;
        case DiffChange::Changed:
          ++count.changed;
          break;
        case DiffChange::Reordered:
          ++count.reordered;
          break;
      }
    }
    if (count.added + count.removed + count.changed + count.reordered != 0) {
      counts.push_back(count);
    }
  }
  return counts;
}

}  // namespace dova::package
