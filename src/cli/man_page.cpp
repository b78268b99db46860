/*
 * Builds the ustel.1 manual page as one string of man(7) markup. Commands, options and help texts
 * come from cli_docs(); exit statuses, environment variables, files and examples come from the
 * tables here. man_page() appends the sections in page order, and the helpers it calls return
 * whole lines, so their results can simply be joined. Text from the docs and the tables passes
 * through _roff, while markup is written around it, since _roff would turn the backslashes of
 * markup into printed ones.
 */
#include "cli/man_page.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "site/version.h"
#include "util/utf8.h"

namespace ustel {

namespace {

// One row of a table below. _entries passes both fields through _roff, so dashes and backslashes
// are typed as they should appear in print.
struct Entry {
  const char* term;  // already in roff
  const char* text;  // plain text
};

// Kept by hand, unlike the options: a command that gains another exit status or reason to fail
// needs its text changed here too.
const std::vector<Entry> EXIT_STATUSES = {
    {"0", "Success."},
    {"1",
     "A failure the user must fix, printed on standard error as \"Error: \" and a message; an "
     "interrupt (Ctrl+C), which prints \"Aborted!\"; a delete that was declined or found no "
     "answer on standard input; a build with --strict that printed warnings (for serve, its first "
     "build)."},
    {"2",
     "A usage error: an unknown command or option, a missing argument, an option without its "
     "value, a path argument that exists but cannot be read. Running ustel without any argument "
     "shows the help and also ends with 2."},
};

// Every variable the tool reads (itself or through libcurl). Add a row when
// the tool starts reading another one.
const std::vector<Entry> ENVIRONMENT = {
    {"HOME",
     "The home folder, which holds the registry. When it is unset, the home folder of the "
     "user's entry in the password database is used."},
    {"NO_COLOR",
     "When set to a non-empty value, no colour codes are written, even on a terminal "
     "(https://no-color.org). Off a terminal they never are."},
    {"USTEL_THREADS",
     "The number of threads build and serve use to read and scan the files of pages/ and "
     "posts/ and to write the page entries of nav.yml: a whole number from 1 to 1024. Unset or "
     "anything else: one per processor. The "
     "files written and the lines printed never depend on it."},
    {"https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy, NO_PROXY",
     "Proxy settings, honoured as libcurl does by default, for the requests of register (the "
     "starter template), --version (the online notice) and fetch-deps. build, view, delete and "
     "serve never make a request, nor do register --offline and fetch-deps --offline."},
};

// man_page() has these terms set in italic, the usual font for file names in manual pages; the
// other tables get bold.
const std::vector<Entry> FILES = {
    {"$HOME/.config/ustel/sites.json",
     "The registry of named sites: a JSON document mapping each name to its folder. When HOME "
     "is unset, the home folder comes from the password database; no setting moves it."},
    {"config.yml, pages/, posts/, assets/",
     "What a site folder holds; the first line of config.yml carries the version marker."},
    {"nav.yml, search.json, manifest.json, service-worker.js",
     "What build writes into the site folder (the last two only with pwa: yes)."},
    {"/usr/share/ustel/app/",
     "The starter template that register --offline copies. ustel looks for share/ustel/ next to "
     "the folder of its own program, so another install prefix works alike."},
    {"/usr/share/ustel/vendors/",
     "The copies of the CDN scripts and stylesheets that fetch-deps --offline copies into a "
     "site, each checked against its SHA-384 digest."},
    {"/usr/share/doc/ustel/",
     "The user guide and the reference, as Markdown."},
};

// Nothing checks these command lines against the command table, so renaming a command or option
// means editing them as well.
const std::vector<Entry> EXAMPLES = {
    {"ustel register blog ~/blog",
     "Register the folder ~/blog as blog, downloading the starter template when it holds no "
     "site yet."},
    {"ustel register --offline trail ~/trail",
     "The same without the network: the starter template installed with ustel is copied."},
    {"ustel build blog", "Build the registered site blog."},
    {"ustel build --strict --path .",
     "Build the site in the current folder, as in CI: the exit status is 1 when the build "
     "printed any warning, such as a missing asset."},
    {"ustel serve blog", "Preview blog at http://127.0.0.1:8000/, rebuilt on every save."},
    {"ustel delete --yes blog", "Forget the registration of blog without asking."},
};

// Text for a roff line: backslashes and dashes escaped, non-ASCII characters
// as glyph names, and a leading "." or "'" kept from being read as a request.
std::string _roff(std::string_view text) {
  std::string out;
  // Decoding first lets a character of several bytes be replaced as one unit: é, two bytes in
  // UTF-8, comes out as \[u00E9].
  for (char32_t cp : decode_utf8(text)) {
    if (cp == U'\\')
      out += "\\e";
    else if (cp == U'-')
      out += "\\-";
    else if (cp == U'\u2014')
      out += "\\(em";
    else if (cp == U'\u2192')
      out += "\\(->";
    else if (cp < 0x80)
      out += static_cast<char>(cp);
    else {
      // The longest name, \[u10FFFF], takes 10 characters and a terminator, so 16 bytes are enough
      // for every code point.
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(cp));
      out += name;
    }
  }
  // \& prints nothing and has no width, so ".config" becomes "\&.config" and looks the same. Only
  // the start of the text is covered, which is why _paragraph calls this once per line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// .BI alternates bold and italic and joins its arguments without a gap, so the space before the
// metavar sits inside the quotes: --path with PATH gives .BI \-\-path " PATH".
std::string _option_term(const OptionDoc& o) {
  if (o.metavar.empty()) return ".B " + _roff(o.flag) + "\n";
  return ".BI " + _roff(o.flag) + " \" " + _roff(o.metavar) + "\"\n";
}

// .TP takes the next line as the tag and what follows as the indented body, so term and help must
// stay on separate lines in this order.
std::string _options(const std::vector<OptionDoc>& options) {
  std::string out;
  for (const OptionDoc& o : options) out += ".TP\n" + _option_term(o) + _roff(o.help) + "\n";
  return out;
}

// `font` is the request that sets each term: ".B" or ".I".
std::string _entries(const std::vector<Entry>& entries, const char* font) {
  std::string out;
  for (const Entry& e : entries)
    out += ".TP\n" + std::string(font) + " " + _roff(e.term) + "\n" + _roff(e.text) + "\n";
  return out;
}

// A help paragraph as --help lays it out (indented by two): lines indented
// further are an example block kept as it stands; the others are filled.
std::string _paragraph(const std::string& laid_out) {
  std::string out = ".PP\n";
  bool in_block = false;
  size_t pos = 0;
  while (pos < laid_out.size()) {
    size_t nl = laid_out.find('\n', pos);
    // The last line may lack a newline; the end of the text then stands in for it, and pos moves
    // past the size, which ends the loop.
    if (nl == std::string::npos) nl = laid_out.size();
    std::string_view line(laid_out.data() + pos, nl - pos);
    pos = nl + 1;
    // The first two spaces are the indent of --help itself, two more mark an example: "    ustel
    // build blog" loses two, still starts with two, and enters the block as "ustel build blog".
    if (line.starts_with("  ")) line.remove_prefix(2);
    bool block_line = line.starts_with("  ");
    // .nf stops roff from joining lines, so each example keeps its own. Markup is written only
    // where block_line changes, so neighbouring example lines share one block.
    if (block_line && !in_block) out += ".RS\n.nf\n";
    if (!block_line && in_block) out += ".fi\n.RE\n";
    in_block = block_line;
    if (block_line) line.remove_prefix(2);
    // Empty lines are not printed, but one between two examples has already closed the first block
    // above.
    if (!line.empty()) out += _roff(line) + "\n";
  }
  // A paragraph that ends in an example still has its block open; without this the text after it
  // would stay indented and unfilled.
  if (in_block) out += ".fi\n.RE\n";
  return out;
}

std::string _command(const CommandDoc& c) {
  std::string out = ".SS \"" + _roff(c.name) + "\"\n";
  out += ".B ustel " + _roff(c.name) + "\n";
  // Filling joins this line to the .B line before it, so the usage reads as one line. The font
  // changes are literal markup and stay outside _roff.
  out += "[\\fIOPTIONS\\fR] " + _roff(c.usage_args) + "\n";
  out += ".PP\n" + _roff(c.summary) + "\n";
  for (const std::string& p : c.paragraphs) out += _paragraph(p);
  // A copy, since the table is const here. --help is added last for every command, so a table row
  // for it would show up twice.
  std::vector<OptionDoc> options = c.options;
  options.push_back({"--help", "", "Show the command's help and exit."});
  out += ".PP\nOptions:\n" + _options(options);
  return out;
}

}  // namespace

std::string man_page() {
  CliDocs docs = cli_docs();
  std::string out;
  out += ".\\\" Generated from the command table at build time; edit src/cli/ instead.\n";
  // .TH sets the title, section, date and footer, and has to come before the other man macros.
  out += ".TH USTEL 1 \"" + std::string(CLI_RELEASE_DATE) + "\" \"ustel " + CLI_VERSION +
         "\" \"User Commands\"\n";
  // Left-adjusted and unhyphenated: option names and paths must not be split.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\nustel \\- the companion command line of the Ustel site system\n";
  out += ".SH SYNOPSIS\n.B ustel\n[\\fB\\-\\-version\\fR] [\\fB\\-\\-help\\fR]\n.br\n";
  out += ".B ustel\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIARGS\\fR]...\n";
  out += ".SH DESCRIPTION\n" + _roff(docs.tagline) + "\n.PP\n" + _roff(docs.description) + "\n";
  out += ".PP\nEvery command and option also has help of its own: ";
  out += "\\fBustel\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR.\n";
  out += ".SH OPTIONS\nThese stand before the command name.\n" + _options(docs.group_options);
  out += ".SH COMMANDS\n";
  for (const CommandDoc& c : docs.commands) out += _command(c);
  out += ".SH EXIT STATUS\n" + _entries(EXIT_STATUSES, ".B");
  out += ".SH ENVIRONMENT\n" + _entries(ENVIRONMENT, ".B");
  out += ".SH FILES\n" + _entries(FILES, ".I");
  out += ".SH EXAMPLES\n" + _entries(EXAMPLES, ".B");
  return out;
}

}  // namespace ustel
