#include "build/navigation.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "content/title_case.h"
#include "site/display.h"
#include "site/value_key.h"
#include "site/value_order.h"
#include "util/parallel.h"
#include "util/text_index.h"

namespace ustel {

namespace {

const Value& _or_else(const Mapping& m, std::string_view key, const Value& fallback) {
  return or_else(find_member(m, key), fallback);
}

// Whether two values are the same to the last bit: same_value, except that
// 0.0 and -0.0, which are written differently, differ.
bool _identical(const Value& a, const Value& b) {
  if (a.v.index() != b.v.index()) return false;
  if (auto x = as_float(a)) {
    const double y = *as_float(b);
    return std::memcmp(x, &y, sizeof y) == 0;
  }
  if (auto x = as_sequence(a)) {
    const Sequence& y = *as_sequence(b);
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < y.size(); ++i)
      if (!_identical((*x)[i], y[i])) return false;
    return true;
  }
  if (auto x = as_set(a)) {
    const Set& y = *as_set(b);
    if (x->items.size() != y.items.size()) return false;
    for (size_t i = 0; i < y.items.size(); ++i)
      if (!_identical(x->items[i], y.items[i])) return false;
    return true;
  }
  if (auto x = as_mapping(a)) {
    const Mapping& y = *as_mapping(b);
    if (x->items.size() != y.items.size()) return false;
    for (size_t i = 0; i < y.items.size(); ++i)
      if (!_identical(x->items[i].first, y.items[i].first) ||
          !_identical(x->items[i].second, y.items[i].second))
        return false;
    return true;
  }
  return same_value(a, b);
}

// The bytes of a value as its entry's inputs are digested: its kind, then
// what _identical compares (a float's bits, an integer's value, a
// collection's size and items), so two values give the same bytes exactly
// when they are identical.
void _append_input(std::string& out, const Value& v) {
  auto put = [&out](const auto& n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); };
  auto put_text = [&](std::string_view text) {
    put(static_cast<uint64_t>(text.size()));
    out += text;
  };
  out += static_cast<char>(v.v.index());
  if (const std::string* text = as_text(v)) {
    put_text(*text);
  } else if (const bool* b = as_bool(v)) {
    out += *b ? '1' : '0';
  } else if (const Integer* n = as_integer(v)) {
    if (n->fits_slong_p()) {
      out += 's';
      put(n->get_si());
    } else {
      out += 'b';
      put_text(n->get_str(16));
    }
  } else if (const double* d = as_float(v)) {
    put(*d);
  } else if (const Date* date = std::get_if<Date>(&v.v)) {
    for (int field : {date->year, date->month, date->day}) put(field);
  } else if (const Timestamp* t = std::get_if<Timestamp>(&v.v)) {
    for (int field : {t->date.year, t->date.month, t->date.day, t->hour, t->minute, t->second,
                      t->microsecond, t->offset_minutes ? 1 : 0, t->offset_minutes.value_or(0)})
      put(field);
  } else if (const Binary* bytes = std::get_if<Binary>(&v.v)) {
    put_text(bytes->bytes);
  } else if (const Sequence* items = as_sequence(v)) {
    put(static_cast<uint64_t>(items->size()));
    for (const Value& item : *items) _append_input(out, item);
  } else if (const Set* set = as_set(v)) {
    put(static_cast<uint64_t>(set->items.size()));
    for (const Value& item : set->items) _append_input(out, item);
  } else if (const Mapping* m = as_mapping(v)) {
    put(static_cast<uint64_t>(m->items.size()));
    for (const auto& [key, value] : m->items) {
      _append_input(out, key);
      _append_input(out, value);
    }
  }
}

// The digest of what an entry is made from: the group's variants with their
// codes, titles, sections and sorts, and the previous sort.
std::array<uint64_t, 2> _inputs_of(const VariantGroup& group, const Value* existing_sort) {
  thread_local std::string bytes;
  bytes.clear();
  bytes += existing_sort ? 'e' : 'n';
  if (existing_sort) _append_input(bytes, *existing_sort);
  for (const auto& [code, record] : group.variants) {
    bytes += code ? 'c' : 'n';
    if (code) {
      const uint64_t size = code->size();
      bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
      bytes += *code;
    }
    _append_input(bytes, record->title);
    _append_input(bytes, record->section_id);
    _append_input(bytes, record->sort);
  }
  XXH128_hash_t digest = XXH3_128bits(bytes.data(), bytes.size());
  return {digest.low64, digest.high64};
}

KeptPageEntry _kept_entry(const std::array<uint64_t, 2>& inputs, const Value& entry,
                          uint64_t build) {
  KeptPageEntry kept;
  kept.inputs = inputs;
  kept.entry = entry;
  kept.build = build;
  return kept;
}

// A sequence of these codes. A site has a handful of such lists, and values
// are never changed once made: entries with the same list share one instead
// of each holding its own (a memo keeps tens of thousands of entries).
SequencePtr _shared_codes(const std::vector<std::string>& codes) {
  constexpr size_t KEPT = 16;
  thread_local std::vector<std::pair<std::vector<std::string>, SequencePtr>> made;
  for (const auto& [known, sequence] : made)
    if (known == codes) return sequence;
  auto sequence = std::make_shared<const Sequence>(codes.begin(), codes.end());
  if (made.size() < KEPT) made.emplace_back(codes, sequence);
  return sequence;
}

// A page entry made afresh: the primary variant's title and section, the
// previous sort when nav.yml has one, and with categories in use each
// variant's title.
Value _new_entry(const VariantGroup& group, const std::string& file, const Value* existing_sort,
                 bool categories_use, const std::optional<std::string>& default_code) {
  static const Value default_sort = make_integer(100);
  const ContentRecord& primary = select_primary(group, default_code);
  const Value& sort = is_set(existing_sort) ? *existing_sort : or_else(&primary.sort, default_sort);

  Mapping entry;
  entry.items.reserve(categories_use ? 6 : 4);
  entry.items.emplace_back(Value("file"), Value(file));
  entry.items.emplace_back(Value("title"), primary.title);
  entry.items.emplace_back(Value("section-id"), primary.section_id);
  entry.items.emplace_back(Value("sort"), sort);
  if (categories_use) {
    // Variant titles by code, in group order; a repeated code keeps its
    // first position and takes the later title.
    Mapping titles;
    std::vector<std::string> codes;
    std::unordered_map<std::string_view, size_t> at;
    for (const auto& [code, record] : group.variants) {
      const std::optional<std::string>& key = code ? code : default_code;
      if (!key || key->empty()) continue;
      auto [it, added] = at.emplace(*key, titles.items.size());
      if (added) {
        titles.items.emplace_back(Value(*key), record->title);
        codes.push_back(*key);
      } else {
        titles.items[it->second].second = record->title;
      }
    }
    std::sort(codes.begin(), codes.end());
    entry.items.emplace_back(Value("variants"), Value(_shared_codes(codes)));
    entry.items.emplace_back(Value("titles"), Value(std::move(titles)));
  }
  return Value(std::move(entry));
}

// The members of an entry _new_entry made, by their fixed places.
const Value& _file_of(const Value& entry) { return as_mapping(entry)->items[0].second; }
const Value& _sort_of(const Value& entry) { return as_mapping(entry)->items[3].second; }

bool _settled(const Value* existing_sort, const Value& entry) {
  return existing_sort && _identical(*existing_sort, _sort_of(entry));
}

void _note_unsettled(PageNavMemo& memo, const std::vector<char>& unsettled) {
  memo.unsettled.clear();
  for (size_t g = 0; g < unsettled.size(); ++g)
    if (unsettled[g]) memo.unsettled.push_back(g);
}

// The entries when the memo's last build was made over these same groups,
// wrote the nav.yml whose pages are `existing_pages`, and only the groups in
// `changed` have records that changed since: those and the memo's unsettled
// groups are looked at again, and every other entry is the memo's, in its
// place. A group's previous sort is the one written for it, at its entry's
// place. Nullopt when an entry's sort changes (the order must be made
// again), or anything is not as the memo left it; the memo then still holds
// correct entries for a full pass.
std::optional<std::vector<Value>> _with_changed_groups(
    const std::vector<VariantGroup>& groups, const std::vector<ExistingPage>& existing_pages,
    bool categories_use, const std::optional<std::string>& default_code, PageNavMemo& memo,
    const std::vector<size_t>& changed) {
  if (memo.order.size() != groups.size() || memo.by_base.size() != groups.size() ||
      existing_pages.size() != groups.size())
    return std::nullopt;
  std::vector<size_t> unsettled;
  std::string file;
  const std::vector<size_t>* lists[] = {&changed, &memo.unsettled};
  for (const std::vector<size_t>* list : lists) {
    for (size_t g : *list) {
      if (g >= groups.size()) return std::nullopt;
      const VariantGroup& group = groups[g];
      auto kept = memo.by_base.find(group.base);
      if (kept == memo.by_base.end() || kept->second.group != g) return std::nullopt;
      KeptPageEntry& entry = kept->second;
      file.assign(group.base);
      file += ".md";
      const ExistingPage& written = existing_pages[entry.position];
      if (written.file != file) return std::nullopt;
      const Value* existing_sort = written.sort ? &*written.sort : nullptr;
      if (std::array<uint64_t, 2> inputs = _inputs_of(group, existing_sort);
          inputs != entry.inputs) {
        Value made = _new_entry(group, file, existing_sort, categories_use, default_code);
        bool same_sort = _identical(_sort_of(made), _sort_of(entry.entry));
        KeptPageEntry fresh = _kept_entry(inputs, made, entry.build);
        fresh.group = g;
        fresh.position = entry.position;
        entry = std::move(fresh);
        if (!same_sort) return std::nullopt;
      }
      if (!_settled(existing_sort, entry.entry)) unsettled.push_back(g);
    }
  }
  std::sort(unsettled.begin(), unsettled.end());
  unsettled.erase(std::unique(unsettled.begin(), unsettled.end()), unsettled.end());
  memo.unsettled = std::move(unsettled);
  std::vector<Value> ordered;
  ordered.reserve(memo.order.size());
  for (const KeptPageEntry* kept : memo.order) ordered.push_back(kept->entry);
  return ordered;
}

}  // namespace

MergedSections merge_sections(const std::vector<const ContentRecord*>& primary_records,
                              const std::vector<Value>& existing_sections) {
  MergedSections result;
  std::vector<Value>& sections = result.sections;
  std::unordered_map<std::string, size_t> index;
  index.reserve(existing_sections.size() * 2 + 16);

  for (const Value& section : existing_sections) {
    const Value* code = find_member(section, "code");
    if (!is_set(code)) continue;
    auto [it, added] = index.emplace(value_key(*code), sections.size());
    if (added)
      sections.push_back(section);
    else
      sections[it->second] = section;
  }

  // Referenced codes: distinct, sorted once.
  std::vector<const Value*> referenced;
  std::unordered_set<std::string> seen;
  for (const ContentRecord* record : primary_records) {
    const Value& id = record->section_id;
    if (is_empty_value(id) || !names_a_section(id)) continue;
    if (seen.insert(value_key(id)).second) referenced.push_back(&id);
  }
  std::stable_sort(referenced.begin(), referenced.end(),
                   [](const Value* a, const Value* b) { return compare_order_keys(*a, *b) < 0; });

  // Integer sorts in use. Candidates are 100, 110, ...; the set only grows,
  // so the search resumes where the last one stopped.
  std::unordered_set<long> used;
  for (const Value& section : sections) {
    const Value* sort = find_member(section, "sort");
    const Integer* n = sort ? as_integer(*sort) : nullptr;
    if (n && n->fits_slong_p()) used.insert(n->get_si());
  }
  long next = 100;
  for (const Value* code : referenced) {
    std::string key = value_key(*code);
    if (index.count(key)) continue;
    while (used.count(next)) next += 10;
    std::string name = display_text(*code);
    Mapping created;
    created.items.reserve(4);
    created.items.emplace_back(Value("code"), *code);
    created.items.emplace_back(Value("defaultname"), Value(title_from_name(name)));
    created.items.emplace_back(Value("sort"), make_integer(next));
    created.items.emplace_back(Value("pagesvisibility"), Value("visible"));
    used.insert(next);
    index.emplace(std::move(key), sections.size());
    sections.emplace_back(std::move(created));
    result.auto_created.push_back(std::move(name));
  }

  // Order by (sort, or else 999; code), stable for equal pairs.
  static const Value unsorted = make_integer(999);
  struct Key {
    const Value* sort;
    const Value* code;
    size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    const Mapping& m = *as_mapping(sections[i]);
    keys.push_back({&_or_else(m, "sort", unsorted), find_member(m, "code"), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    int c = compare_order_keys(*a.sort, *b.sort);
    if (c == 0) c = compare_order_keys(*a.code, *b.code);
    return c < 0;
  });
  std::vector<Value> ordered;
  ordered.reserve(sections.size());
  for (const Key& k : keys) ordered.push_back(std::move(sections[k.at]));
  sections = std::move(ordered);
  return result;
}

ExistingPage existing_page_of(const Value& page) {
  ExistingPage kept;
  const Value* file = find_member(page, "file");
  if (const std::string* text = is_set(file) ? as_text(*file) : nullptr) kept.file = *text;
  if (const Value* sort = find_member(page, "sort")) kept.sort = *sort;
  return kept;
}

std::vector<Value> build_page_nav(const std::vector<VariantGroup>& page_groups,
                                  const std::vector<Value>& existing_pages, bool categories_use,
                                  const std::optional<std::string>& default_code, PageNavMemo* memo,
                                  const KnownGroupChanges* changes, bool existing_from_memo) {
  std::vector<ExistingPage> existing;
  existing.reserve(existing_pages.size());
  for (const Value& page : existing_pages) existing.push_back(existing_page_of(page));
  return build_page_nav_from(page_groups, existing, categories_use, default_code, memo, changes,
                             existing_from_memo);
}

std::vector<Value> build_page_nav_from(const std::vector<VariantGroup>& page_groups,
                                       const std::vector<ExistingPage>& existing_pages,
                                       bool categories_use,
                                       const std::optional<std::string>& default_code,
                                       PageNavMemo* memo, const KnownGroupChanges* changes,
                                       bool existing_from_memo) {
  if (memo && changes && changes->groups_id != 0 && changes->groups_id == memo->groups_id &&
      existing_from_memo && memo->categories_use == categories_use &&
      memo->default_code == default_code) {
    if (std::optional<std::vector<Value>> ordered = _with_changed_groups(
            page_groups, existing_pages, categories_use, default_code, *memo, changes->changed))
      return std::move(*ordered);
  }

  // Existing entries by file; a later entry with the same file wins.
  TextIndex existing = make_text_index(existing_pages.size());
  std::vector<const ExistingPage*> existing_entry;
  existing_entry.reserve(existing_pages.size());
  for (const ExistingPage& page : existing_pages) {
    if (!page.file) continue;
    auto [at, added] = add_text(existing, *page.file);
    if (added)
      existing_entry.push_back(&page);
    else
      existing_entry[at] = &page;
  }

  // (sort, file) orders the entries completely, files being distinct, so
  // the groups are taken as they come.
  const std::vector<VariantGroup>& groups = page_groups;
  if (memo && (memo->categories_use != categories_use || memo->default_code != default_code)) {
    memo->by_base.clear();
    memo->order.clear();
    memo->categories_use = categories_use;
    memo->default_code = default_code;
  }
  // Until this pass is done the memo names no groups.
  if (memo) memo->groups_id = 0;
  const uint64_t build = memo ? ++memo->builds : 0;

  std::vector<Value> entries(groups.size());
  std::vector<std::optional<KeptPageEntry>> fresh(memo ? groups.size() : 0);
  // The last build's order holds while the same files keep the same sorts.
  std::atomic<bool> same_order =
      memo && memo->order.size() == groups.size() && memo->by_base.size() == groups.size();
  std::vector<char> unsettled(memo ? groups.size() : 0);

  auto make_entry = [&](size_t i) {
    const VariantGroup* group = &groups[i];
    // Built in a buffer of the thread's own: most entries are found in the
    // memo and need the name only to look up the previous sort.
    thread_local std::string file;
    file.assign(group->base);
    file += ".md";
    const Value* existing_sort = nullptr;
    if (size_t at = find_text(existing, file); at != std::string_view::npos)
      if (const std::optional<Value>& sort = existing_entry[at]->sort) existing_sort = &*sort;
    std::array<uint64_t, 2> inputs{};
    if (memo) {
      inputs = _inputs_of(*group, existing_sort);
      auto kept = memo->by_base.find(group->base);
      if (kept != memo->by_base.end() && kept->second.inputs == inputs) {
        kept->second.build = build;
        kept->second.group = i;
        entries[i] = kept->second.entry;
        unsettled[i] = !_settled(existing_sort, entries[i]);
        return;
      }
      if (kept == memo->by_base.end()) same_order = false;
    }
    entries[i] = _new_entry(*group, file, existing_sort, categories_use, default_code);
    if (memo) {
      unsettled[i] = !_settled(existing_sort, entries[i]);
      auto kept = memo->by_base.find(group->base);
      if (kept != memo->by_base.end() &&
          !_identical(_sort_of(kept->second.entry), _sort_of(entries[i])))
        same_order = false;
      fresh[i] = _kept_entry(inputs, entries[i], build);
      fresh[i]->group = i;
    }
  };
  // Each entry depends on its own group alone: pieces of them are made on
  // every core.
  constexpr size_t PER_PIECE = 2048;
  size_t pieces = (groups.size() + PER_PIECE - 1) / PER_PIECE;
  run_in_order(
      pieces, worker_count(), pieces,
      [&](size_t piece) {
        size_t end = std::min(groups.size(), (piece + 1) * PER_PIECE);
        for (size_t i = piece * PER_PIECE; i < end; ++i) make_entry(i);
      },
      [](size_t) {});
  if (memo) {
    for (size_t i = 0; i < groups.size(); ++i)
      if (fresh[i]) memo->by_base.insert_or_assign(groups[i].base, std::move(*fresh[i]));
    std::erase_if(memo->by_base, [build](const auto& kept) { return kept.second.build != build; });

    if (same_order) {
      // Every file of the last build is here with the sort it had, and no
      // other: the entries stand where they stood.
      std::vector<Value> ordered;
      ordered.reserve(entries.size());
      for (KeptPageEntry* kept : memo->order) {
        kept->position = ordered.size();
        ordered.push_back(std::move(entries[kept->group]));
      }
      _note_unsettled(*memo, unsettled);
      memo->groups_id = changes ? changes->groups_id : 0;
      return ordered;
    }
  }

  // The entries' own file texts, which live as long as the entries.
  std::vector<std::string_view> files(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) files[i] = *as_text(_file_of(entries[i]));

  // Order by (sort, file), keeping the walk order for equal pairs.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts are nearly always integers of machine size, compared directly;
  // anything else takes the general comparison.
  struct SortKey {
    const Value* value;
    long number;
    bool small;
  };
  std::vector<SortKey> sorts(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Value* sort = &_sort_of(entries[i]);
    const Integer* n = as_integer(*sort);
    bool small = n && n->fits_slong_p();
    sorts[i] = {sort, small ? n->get_si() : 0, small};
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const SortKey& ka = sorts[a];
    const SortKey& kb = sorts[b];
    int c = ka.small && kb.small ? (ka.number > kb.number) - (ka.number < kb.number)
                                 : compare_order_keys(*ka.value, *kb.value);
    if (c == 0) c = files[a].compare(files[b]);
    return c < 0;
  });
  if (memo) {
    memo->order.clear();
    memo->order.reserve(order.size());
    for (size_t i : order) {
      KeptPageEntry* kept = &memo->by_base.find(groups[i].base)->second;
      kept->position = memo->order.size();
      memo->order.push_back(kept);
    }
    _note_unsettled(*memo, unsettled);
    memo->groups_id = changes ? changes->groups_id : 0;
  }
  std::vector<Value> ordered;
  ordered.reserve(entries.size());
  for (size_t i : order) ordered.push_back(std::move(entries[i]));
  return ordered;
}

std::string auto_creation_notice(const std::vector<std::string>& auto_created) {
  if (auto_created.empty()) return {};
  std::string codes;
  for (size_t i = 0; i < auto_created.size(); ++i) {
    if (i) codes += ", ";
    codes += auto_created[i];
  }
  return "\nNotice: " + std::to_string(auto_created.size()) + " section(s) auto-created: " + codes +
         "\nEdit nav.yml to set defaultname, sort, parent, or pagesvisibility.";
}

}  // namespace ustel
