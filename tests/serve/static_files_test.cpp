// Request paths to files, media types and entity tags, in-process.
#include "serve/static_files.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

TEST(StaticFiles, RequestPathsStayInsideTheFolder) {
  test::TempDir tmp;
  test::write_file(tmp.path, "site/a.md", "a");
  test::write_file(tmp.path, "site/d/index.html", "i");
  // Gives the folder e a file without giving it an index.html, so "/e/" below is not_found rather
  // than a listing.
  test::write_file(tmp.path, "site/e/.keep", "");
  test::write_file(tmp.path, "secret.txt", "s");
  test::write_file(tmp.path, "site/.git/config", "c");
  test::write_file(tmp.path, "site/d/.env", "e");
  test::write_file(tmp.path, "site/.well-known/a.txt", "w");
  test::write_file(tmp.path, "site/.well-known/.b", "w");
  // The link's own name has no leading dot, so "/g/config" can be refused only by looking at where
  // the link leads.
  fs::create_directory_symlink(tmp / "site/.git", tmp / "site/g");
  fs::create_symlink(tmp / "secret.txt", tmp / "site/out.txt");
  fs::create_symlink(tmp / "site/a.md", tmp / "site/in.md");
  // Expected files are built as root / file and compared as paths, so root must have its links
  // resolved, as the result for "/in.md" has: it names a.md, the link's target.
  fs::path root = fs::canonical(tmp / "site");
  struct Case {
    const char* path;
    StaticStatus status;
    const char* file;  // relative to root when found
  } cases[] = {
      {"/a.md", StaticStatus::found, "a.md"},
      {"//a.md", StaticStatus::found, "a.md"},
      {"/in.md", StaticStatus::found, "a.md"},
      {"/d/", StaticStatus::found, "d/index.html"},
      {"/d", StaticStatus::add_slash, ""},
      {"/e/", StaticStatus::not_found, ""},
      {"/missing", StaticStatus::not_found, ""},
      {"/../secret.txt", StaticStatus::forbidden, ""},
      {"/d/../a.md", StaticStatus::forbidden, ""},
      {"/./a.md", StaticStatus::forbidden, ""},
      {"/out.txt", StaticStatus::forbidden, ""},
      {"a.md", StaticStatus::bad_request, ""},
      {"", StaticStatus::bad_request, ""},
      // Hidden entries, named or reached through a link, are not published.
      {"/.git/config", StaticStatus::not_found, ""},
      {"/d/.env", StaticStatus::not_found, ""},
      {"/g/config", StaticStatus::not_found, ""},
      {"/.git", StaticStatus::not_found, ""},
      {"/.well-known/a.txt", StaticStatus::found, ".well-known/a.txt"},
      {"/.well-known/.b", StaticStatus::not_found, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StaticTarget t = resolve_static_path(root, c.path);
    EXPECT_EQ(t.status, c.status);
    // For other statuses the file column is empty and t.file is left unchecked.
    if (c.status == StaticStatus::found) {
      EXPECT_EQ(t.file, root / c.file);
    }
  }
  // The explicit length 7 keeps the NUL and the x after it; without it the string would end at
  // "/a.md", which is found.
  EXPECT_EQ(resolve_static_path(root, std::string("/a.md\0x", 7)).status,
            StaticStatus::bad_request);
  // Redirects name the path without empty segments: "//d" is no host.
  StaticTarget d = resolve_static_path(root, "//d");
  EXPECT_EQ(d.status, StaticStatus::add_slash);
  EXPECT_EQ(d.url_path, "/d/");
  EXPECT_EQ(resolve_static_path(root, "///a.md").url_path, "/a.md");
}

TEST(StaticFiles, MediaTypesAndEntityTags) {
  EXPECT_EQ(media_type("Notes.MD"), "text/markdown; charset=utf-8");
  // The whole name decides here, as data.json with the same extension gets the plain JSON type.
  EXPECT_EQ(media_type("manifest.json"), "application/manifest+json; charset=utf-8");
  EXPECT_EQ(media_type("data.json"), "application/json; charset=utf-8");
  EXPECT_EQ(media_type("clip.webm"), "video/webm");
  EXPECT_EQ(media_type("no-extension"), "application/octet-stream");

  // Zeroed first, so the fields not set below have fixed values and no real file is needed.
  struct stat st {};
  st.st_ino = 1;
  st.st_size = 2;
  std::string tag = entity_tag(st), live = entity_tag(st, "live");
  EXPECT_NE(tag, live);
  EXPECT_TRUE(etag_matches(tag, tag));
  // A match may stand anywhere in a comma-separated list, and a W/ prefix does not prevent it.
  EXPECT_TRUE(etag_matches("\"x\", W/" + tag, tag));
  EXPECT_TRUE(etag_matches("*", tag));
  EXPECT_FALSE(etag_matches(live, tag));
  EXPECT_FALSE(etag_matches("", tag));
}

}  // namespace
}  // namespace ustel
