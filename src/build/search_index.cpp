#include "build/search_index.h"

#include <unordered_set>

#include "build/pipeline.h"
#include "build/value_key.h"
#include "site/json_text.h"
#include "util/console.h"
#include "util/text_file.h"

namespace ustel {

namespace {

// One entry as a JSON object, its lines indented to stand inside the array.
void _append_entry(std::string& out, const ContentRecord& r, bool categories_use,
                   const std::optional<std::string>& default_code) {
  Mapping entry;
  entry.items.reserve(11);
  entry.items.emplace_back(Value("file"), Value(r.base + ".md"));
  entry.items.emplace_back(Value("title"), r.title);
  entry.items.emplace_back(Value("section-id"), r.section_id);
  entry.items.emplace_back(Value("keywords"), r.keywords);
  entry.items.emplace_back(Value("description"), r.description);
  entry.items.emplace_back(Value("author"), r.author);
  entry.items.emplace_back(Value("created"), Value(r.created));
  entry.items.emplace_back(Value("modified"), Value(r.modified));
  entry.items.emplace_back(Value("language"), r.language);
  entry.items.emplace_back(Value("body"), Value(r.body));
  if (categories_use) {
    const std::optional<std::string>& code = r.code ? r.code : default_code;
    entry.items.emplace_back(Value("category"), code ? Value(*code) : Value());
  }
  std::string text = to_json_text(Value(std::move(entry)), NonAscii::keep);
  // Strings escape their line breaks, so every "\n" here ends a line.
  out += "  ";
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.append(text, start, nl + 1 - start);
    out += "  ";
    start = nl + 1;
  }
  out.append(text, start);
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
