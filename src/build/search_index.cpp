#include "build/search_index.h"

#include <unordered_set>

#include "build/pipeline.h"
#include "build/value_key.h"
#include "site/json_text.h"
#include "util/console.h"
#include "util/text_file.h"

namespace ustel {

namespace {

constexpr size_t ENTRY_INDENT = 2;  // entries stand inside the array
constexpr size_t VALUE_INDENT = ENTRY_INDENT + 2;

// One entry as a JSON object, written straight into the output buffer.
void _append_entry(std::string& out, const ContentRecord& r, bool categories_use,
                   const std::optional<std::string>& default_code) {
  constexpr NonAscii KEEP = NonAscii::keep;
  out.append(ENTRY_INDENT, ' ');
  JsonObject entry(out, ENTRY_INDENT);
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
  if (categories_use) {
    const std::optional<std::string>& code = r.code ? r.code : default_code;
    json_member(entry, "category");
    if (code)
      append_json_string(out, *code, KEEP);
    else
      append_json_text(out, Value(), KEEP, VALUE_INDENT);
  }
  json_object_end(entry);
}

}  // namespace

void write_search_json(const std::vector<const ContentRecord*>& records, bool categories_use,
                       const std::optional<std::string>& default_code,
                       const std::function<void(std::string_view)>& sink) {
  if (records.empty()) {
    sink("[]");
    return;
  }
  // Entries are handed on in chunks, so a site of 50,000 pages never holds
  // the whole index in memory.
  constexpr size_t CHUNK = 1 << 20;
  std::string out = "[\n";
  out.reserve(CHUNK + CHUNK / 4);
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ",\n";
    _append_entry(out, *records[i], categories_use, default_code);
    if (out.size() >= CHUNK) {
      sink(out);
      out.clear();
    }
  }
  out += "\n]";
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

void run_search_stage(BuildState& state) {
  // Sections marked draft keep their pages out of the index; posts are
  // never filtered.
  std::unordered_set<std::string> draft_codes;
  for (const Value& section : state.sections) {
    const Value* visibility = find_member(section, "pagesvisibility");
    const std::string* text = visibility ? as_text(*visibility) : nullptr;
    const Value* code = find_member(section, "code");
    if (text && *text == "draft" && code) draft_codes.insert(value_key(*code));
  }

  std::vector<const ContentRecord*> records;
  records.reserve(state.pages.records.size() + state.posts.records.size());
  for (const ContentRecord& r : state.pages.records) {
    bool in_draft = !draft_codes.empty() && names_a_section(r.section_id) &&
                    draft_codes.count(value_key(r.section_id));
    if (!in_draft) records.push_back(&r);
  }
  for (const ContentRecord& r : state.posts.records) records.push_back(&r);

  write_file_atomic_streamed(state.site_path / "search.json", [&](const ByteSink& sink) {
    write_search_json(records, state.cat.use, state.cat.default_code, sink);
  });
  print_line("  Wrote search.json (" + std::to_string(records.size()) + " entries)");
}

}  // namespace ustel
