#include "build/search_index.h"

#include <exception>
#include <map>
#include <unordered_set>

#include "build/navigation.h"
#include "site/json_text.h"
#include "site/value_key.h"
#include "util/atomic_file.h"
#include "util/background_writer.h"
#include "util/console.h"
#include "util/parallel.h"

namespace ustel {

namespace {

constexpr size_t ENTRY_INDENT = 2;  // entries stand inside the array
constexpr size_t VALUE_INDENT = ENTRY_INDENT + 2;
constexpr size_t ENTRY_ROOM = 1024;  // an entry's members besides its body, escapes included

// The members up to the body: everything in an entry that depends on its
// file alone. A rebuild keeps them rendered from one build to the next.
constexpr size_t HEAD_MEMBERS = 10;

void _append_entry_head(JsonObject& entry, const ContentRecord& r) {
  constexpr NonAscii KEEP = NonAscii::keep;
  std::string& out = entry.out;
  auto member = [&](std::string_view name, const Value& value) {
    json_member(entry, name);
    append_json_text(out, value, KEEP, VALUE_INDENT);
  };
  auto text_member = [&](std::string_view name, std::string_view text) {
    json_member(entry, name);
    append_json_string(out, text, KEEP);
  };
  // All variants of a page share the base's file name.
  text_member("file", r.base + ".md");
  member("title", r.title);
  member("section-id", r.section_id);
  member("keywords", r.keywords);
  member("description", r.description);
  member("author", r.author);
  text_member("created", r.created);
  text_member("modified", r.modified);
  member("language", r.language);
  text_member("body", r.body);
}

// The category member, which depends on config.yml, and the closing brace.
void _append_entry_tail(JsonObject& entry, const std::optional<std::string>& category,
                        bool categories_use) {
  if (categories_use) {
    json_member(entry, "category");
    if (category)
      append_json_string(entry.out, *category, NonAscii::keep);
    else
      append_json_text(entry.out, Value(), NonAscii::keep, VALUE_INDENT);
  }
  json_object_end(entry);
}

// One entry as a JSON object, written straight into the output buffer.
void _append_entry(std::string& out, const ContentRecord& r, bool categories_use,
                   const std::optional<std::string>& default_code) {
  out.append(ENTRY_INDENT, ' ');
  JsonObject entry(out, ENTRY_INDENT);
  _append_entry_head(entry, r);
  _append_entry_tail(entry, r.code ? r.code : default_code, categories_use);
}

// The frame of search.json: the entries stand in an array, one after another.
constexpr std::string_view OPEN = "[\n";
constexpr std::string_view BETWEEN = ",\n";
constexpr std::string_view CLOSE = "\n]";
constexpr std::string_view EMPTY = "[]";

void _print_written(size_t entries) { print_line(search_written_line(entries)); }

}  // namespace

std::string search_written_line(size_t entries) {
  return "  Wrote search.json (" + std::to_string(entries) + " entries)";
}

// search.json is handed on in pieces of about this size, so a site of 50,000
// pages never holds the whole index in memory.
constexpr size_t CHUNK = 1 << 20;

struct StreamedSearch {
  AtomicFile file;
  bool categories_use = false;
  std::optional<std::string> default_code;
  PreviousNav previous_nav;  // asked once, before the first page is filtered
  std::optional<std::unordered_set<std::string>> draft_codes;
  // Page entries taken before the draft sections were known, in order.
  struct Held {
    std::string rendered;
    Value section_id;
  };
  std::vector<Held> held;
  size_t held_bytes = 0;
  std::string buffer;  // written out in pieces of about CHUNK
  // On more than one core, the pieces are written on a thread of their own,
  // which frees the thread that takes the entries in order.
  WriteBehind writer;
  bool write_behind = false;
  size_t entries = 0;
  bool finished = false;     // the closing bracket is written and the file in place
  std::exception_ptr error;  // a failed write, raised by the search stage
};

namespace {

// Writes the buffer out; a failure is kept for the search stage, which
// reports it where a failed write of search.json has always been reported.
void _flush(StreamedSearch& search) {
  if (search.write_behind) {
    hand_over(search.writer, std::move(search.buffer));
    search.buffer = spare_buffer(search.writer);
    search.buffer.reserve(CHUNK + CHUNK / 4);
    return;
  }
  if (!search.error) {
    try {
      append_to_file(search.file, search.buffer);
    } catch (...) {
      search.error = std::current_exception();
    }
  }
  search.buffer.clear();
}

}  // namespace

std::string search_entry_head(const ContentRecord& record) {
  std::string out;
  out.append(ENTRY_INDENT, ' ');
  JsonObject entry(out, ENTRY_INDENT);
  _append_entry_head(entry, record);
  out.shrink_to_fit();  // kept for as long as the server runs
  return out;
}

std::string search_entry_tail(const std::optional<std::string>& category, bool categories_use,
                              std::string_view after) {
  std::string out;
  JsonObject entry(out, ENTRY_INDENT, HEAD_MEMBERS);
  _append_entry_tail(entry, category, categories_use);
  out += after;
  return out;
}

std::unordered_set<std::string> draft_section_codes(const std::vector<Value>& sections) {
  std::unordered_set<std::string> draft_codes;
  for (const Value& section : sections) {
    const Value* visibility = find_member(section, "pagesvisibility");
    const std::string* text = visibility ? as_text(*visibility) : nullptr;
    const Value* code = find_member(section, "code");
    if (text && *text == "draft" && code) draft_codes.insert(value_key(*code));
  }
  return draft_codes;
}

bool is_live_page(const ContentRecord& r, const std::unordered_set<std::string>& draft_codes) {
  return draft_codes.empty() || !names_a_section(r.section_id) ||
         !draft_codes.count(value_key(r.section_id));
}

namespace {

// Lets go of what only search.json reads of a record, once its entry is made.
void _drop_search_only(ContentRecord& r) {
  std::string().swap(r.body);
  std::string().swap(r.created);
  std::string().swap(r.modified);
  r.author = r.language = r.keywords = r.description = Value();
}

}  // namespace

void keep_search_entry(ScannedFile& scanned) {
  if (!scanned.record) return;
  scanned.rendered = search_entry_head(*scanned.record);
  _drop_search_only(*scanned.record);
}

void write_search_json(const std::vector<const ContentRecord*>& records, bool categories_use,
                       const std::optional<std::string>& default_code,
                       const std::function<void(std::string_view)>& sink) {
  if (records.empty()) {
    sink(EMPTY);
    return;
  }
  std::string out(OPEN);
  out.reserve(CHUNK + CHUNK / 4);
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += BETWEEN;
    _append_entry(out, *records[i], categories_use, default_code);
    if (out.size() >= CHUNK) {
      sink(out);
      out.clear();
    }
  }
  out += CLOSE;
  sink(out);
}

std::string generate_search_json(const std::vector<const ContentRecord*>& records,
                                 bool categories_use,
                                 const std::optional<std::string>& default_code) {
  std::string text;
  write_search_json(records, categories_use, default_code,
                    [&](std::string_view piece) { text += piece; });
  return text;
}

std::shared_ptr<StreamedSearch> begin_streamed_search(const std::filesystem::path& site_path,
                                                      const CategoryInfo& cat,
                                                      PreviousNav previous_nav) {
  auto search = std::make_shared<StreamedSearch>();
  try {
    search->file = begin_file(site_path / "search.json");
  } catch (const std::exception&) {
    return nullptr;
  }
  search->categories_use = cat.use;
  search->default_code = cat.default_code;
  search->previous_nav = std::move(previous_nav);
  search->buffer.reserve(CHUNK + CHUNK / 4);
  if (worker_count() > 1) {
    // A few pieces may wait: enough to ride out a slow write, little memory.
    constexpr size_t PIECES_WAITING = 4;
    start_write_behind(search->writer, search->file, PIECES_WAITING);
    search->write_behind = true;
  }
  return search;
}

namespace {

void _append_live(StreamedSearch& search, std::string& rendered) {
  search.buffer += search.entries++ ? BETWEEN : OPEN;
  search.buffer += rendered;
  std::string().swap(rendered);
  if (search.buffer.size() >= CHUNK) _flush(search);
}

// Learns the draft sections, waiting for the previous nav.yml if need be,
// and writes out the held entries that are live.
void _learn_draft_codes(StreamedSearch& search) {
  // Sections created by this build are visible: the draft ones are all in the
  // previous nav.yml, merged as the navigation stage will merge them.
  search.draft_codes =
      draft_section_codes(merge_sections({}, search.previous_nav.get().nav.sections).sections);
  for (StreamedSearch::Held& h : search.held) {
    const std::unordered_set<std::string>& codes = *search.draft_codes;
    if (codes.empty() || !names_a_section(h.section_id) || !codes.count(value_key(h.section_id)))
      _append_live(search, h.rendered);
  }
  std::vector<StreamedSearch::Held>().swap(search.held);
  search.held_bytes = 0;
}

}  // namespace

void release_held_entries(StreamedSearch& search) {
  if (!search.held.empty()) _learn_draft_codes(search);
}

ScanHooks streamed_search_hooks(StreamedSearch& search, bool pages) {
  ScanHooks hooks;
  hooks.scanned = [&search](ScannedFile& scanned) {
    if (!scanned.record) return;
    // Room for the body and the other members at once, instead of a dozen
    // doublings of the buffer, each a copy of what it held.
    scanned.rendered.reserve(scanned.record->body.size() + ENTRY_ROOM);
    _append_entry(scanned.rendered, *scanned.record, search.categories_use, search.default_code);
    _drop_search_only(*scanned.record);  // in the entry now
  };
  hooks.in_order = [&search, pages](ScannedFile& scanned) {
    if (!scanned.record) return;
    if (!pages) {
      release_held_entries(search);  // every page comes before the first post
    } else if (!search.draft_codes) {
      // Held while the previous nav.yml is being read, within a bound. On
      // a loaded machine that reading took long enough for 48 MiB of entries
      // to pile up (a 10,000-page webapp site then peaked at 117 MiB
      // instead of 77); past this bound the scan waits for it, which cost
      // no measurable time.
      constexpr size_t HOLD_LIMIT = size_t{8} << 20;
      if (!search.previous_nav.ready() && search.held_bytes < HOLD_LIMIT) {
        search.held_bytes += scanned.rendered.size();
        search.held.push_back({std::move(scanned.rendered), scanned.record->section_id});
        return;
      }
      _learn_draft_codes(search);
    }
    if (pages && !is_live_page(*scanned.record, *search.draft_codes)) return;
    _append_live(search, scanned.rendered);
  };
  return hooks;
}

void finish_streamed_search(StreamedSearch& search) {
  if (search.finished) return;
  search.finished = true;
  search.buffer += search.entries ? CLOSE : EMPTY;
  _flush(search);
  if (search.write_behind) search.error = finish_write_behind(search.writer);
  // The buffers are done with; the build goes on for a while.
  std::string().swap(search.buffer);
  std::vector<std::string>().swap(search.writer.spare);
  if (search.error) return;
  try {
    commit_file(search.file);
  } catch (...) {
    search.error = std::current_exception();
  }
}

void run_search_stage(const SearchInputs& in, StreamedSearch* streamed) {
  if (streamed) {
    finish_streamed_search(*streamed);
    if (streamed->error) std::rethrow_exception(streamed->error);
    _print_written(streamed->entries);
    return;
  }

  std::unordered_set<std::string> draft_codes = draft_section_codes(in.sections);
  std::vector<const ContentRecord*> records;
  records.reserve(in.pages.size() + in.posts.size());
  for (const ContentRecord& r : in.pages)
    if (is_live_page(r, draft_codes)) records.push_back(&r);
  for (const ContentRecord& r : in.posts) records.push_back(&r);

  write_file_atomic_streamed(in.site_path / "search.json", [&](const ByteSink& sink) {
    write_search_json(records, in.cat.use, in.cat.default_code, sink);
  });
  _print_written(records.size());
}

MadeSearch make_search_from_heads(const SearchInputs& in, const std::vector<Piece>& page_heads,
                                  const std::vector<Piece>& post_heads) {
  std::unordered_set<std::string> draft_codes = draft_section_codes(in.sections);
  const std::optional<std::string>& default_code = in.cat.default_code;
  // Tails are shared by every entry of a category.
  std::map<std::optional<std::string>, Piece> tails;
  size_t entries = 0;
  std::vector<Piece> pieces;
  pieces.reserve(2 * (page_heads.size() + post_heads.size()) + 1);
  pieces.push_back(make_piece(std::string(OPEN)));
  const ContentRecord* last = nullptr;
  auto code_of = [&](const ContentRecord& r) -> const std::optional<std::string>& {
    return r.code ? r.code : default_code;
  };
  auto add = [&](const ContentRecord& r, const Piece& head) {
    if (last) {
      Piece& tail = tails[in.cat.use ? code_of(*last) : std::nullopt];
      if (!tail) tail = make_piece(search_entry_tail(code_of(*last), in.cat.use, BETWEEN));
      pieces.push_back(tail);
    }
    pieces.push_back(head);
    last = &r;
    ++entries;
  };
  for (size_t i = 0; i < page_heads.size(); ++i)
    if (is_live_page(in.pages[i], draft_codes)) add(in.pages[i], page_heads[i]);
  for (size_t i = 0; i < post_heads.size(); ++i) add(in.posts[i], post_heads[i]);
  if (!last) {
    pieces = {make_piece(std::string(EMPTY))};
  } else {
    pieces.push_back(make_piece(search_entry_tail(code_of(*last), in.cat.use, CLOSE)));
  }
  return {std::make_shared<const PiecedFile>(make_pieced_file(std::move(pieces))), entries};
}

}  // namespace ustel
