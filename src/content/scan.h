// Walking pages/ and posts/ into content records, and category variants.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content/page_links.h"
#include "site/values.h"
#include "util/file_digest.h"

namespace ustel {

// One Markdown file that is not a draft.
struct ContentRecord {
  std::string file;                 // pages/guide/intro.fr.md
  std::string base;                 // pages/guide/intro
  std::optional<std::string> code;  // variant's category code
  Value title;                      // front matter title when set, else the derived title (text)
  Value sort;                       // null when absent
  Value section_id;                 // null when absent
  Value author;                     // null when absent
  std::string created;              // display text, "" when absent
  std::string modified;             // display text, "" when absent
  Value language;                   // "en" when absent
  Value keywords;                   // "" when absent
  Value description;                // "" when absent
  std::string body;                 // first 5000 code points of the body
  // The links and images of the whole body that the link check looks at,
  // found on the thread that read the file (the body above is cut short).
  std::vector<PageLink> links;
};

// The asset references found in one Markdown file's whole text (front
// matter included), collected during the scan so no file is read twice.
// Drafts are included; files that could not be read or decoded, or that hold
// no reference, are not. Each distinct reference is kept once per file, in
// order of first occurrence.
struct FileAssetRefs {
  std::string file;  // site-relative path
  std::vector<std::string> refs;
};

// A Markdown file whose front matter the scan could not use, and why. The
// file is scanned as if it had none, unless a line of the block still marks
// it a draft: then it is left out, as a draft is. Every build warns of it
// (frontmatter_warning).
struct FrontMatterProblem {
  std::string file;  // site-relative path
  std::string problem;
  std::optional<size_t> draft_line;  // set: the page was left out as a draft
};

// "Warning: could not read the front matter of {file} ({problem}); ..."
std::string frontmatter_warning(const FrontMatterProblem& p);

struct ScanResult {
  std::vector<ContentRecord> records;                    // in scan order
  std::vector<FileAssetRefs> asset_refs;                 // in scan order
  std::vector<FrontMatterProblem> frontmatter_problems;  // in scan order
  // When asked for (ScanHooks::digests): every file read whole, drafts
  // included, digested as read, in scan order.
  std::vector<NamedDigest> digests;
};

struct Variant {
  std::optional<std::string> base;  // nullopt when rel does not end in ".md"
  std::optional<std::string> code;
};

Variant identify_variant(const std::string& rel, const std::set<std::string>& known_codes);

// The suffix of a page base's last name that looks like a category code but
// is none of `known_codes`, so that the file became a page of its own: two
// ASCII letters, optionally a hyphen and two to eight letters or digits
// ("de", "pt-BR", "es-419"), or a known code in other letter case ("FR").
std::optional<std::string> code_like_suffix(std::string_view base,
                                            const std::set<std::string>& known_codes);

// What the scan keeps of one Markdown file: its record (none for a draft or
// a name that is not a page) and its asset references (none when it holds
// none or cannot be read).
struct ScannedFile {
  std::optional<ContentRecord> record;
  std::optional<FileAssetRefs> refs;
  std::optional<FrontMatterProblem> frontmatter_problem;
  std::optional<NamedDigest> digest;  // of its bytes, when asked for and read whole
  // What ScanHooks::scanned made of the file on its thread (empty otherwise).
  std::string rendered;
};

// Work a caller adds to the scan. `scanned` runs on the thread that read the
// file, right after it was scanned; `in_order` runs on the calling thread for
// every file in walk order, before its record and references are kept. Either
// may be empty.
struct ScanHooks {
  std::function<void(ScannedFile&)> scanned;
  std::function<void(ScannedFile&)> in_order;
  // Digest each file's bytes as read (the web app's cache name needs them,
  // and they are not read twice).
  bool digests = false;
};

// Scans one file at `path`, named `rel` relative to the site folder, and
// digests its bytes.
ScannedFile scan_file(const std::filesystem::path& path, std::string rel,
                      const std::set<std::string>& known_codes);

// Every Markdown file below `directory`, in walk order. The files are read
// on `workers` threads (0: worker_count()); the result, and the order in
// which `hooks.in_order` sees the files, are the same for any number.
ScanResult scan_and_categorize(const std::filesystem::path& directory,
                               const std::filesystem::path& site_root,
                               const std::set<std::string>& known_codes, size_t workers = 0,
                               const ScanHooks& hooks = {});

// Records of one page base, filed by code (nullopt for none), in scan order.
struct VariantGroup {
  std::string base;
  std::vector<std::pair<std::optional<std::string>, const ContentRecord*>> variants;
};

// Groups in the order of their first record; the records must outlive them.
std::vector<VariantGroup> group_by_base(const std::vector<ContentRecord>& records);

const ContentRecord& select_primary(const VariantGroup& group,
                                    const std::optional<std::string>& default_code);

}  // namespace ustel
