/*
 * Turns the argument vector into a call of one command handler, and the outcome into an exit
 * status. run_cli prepares process-wide state and passes the words to dispatch, which deals with
 * group options, finds the command's row in command_table and lets parse_command fill an Arguments
 * for the row's handler. The help texts and cli_docs are made from the same table, so they follow
 * a change to a row. Usage errors end the process with status 2 and help ends it with 0, both
 * without returning, while an exception that escapes a handler becomes an error line and status 1.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "remote/notice.h"
#include "site/installed_files.h"
#include "site/version.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/interrupt.h"

namespace ustel {

namespace {

// A usage error found while reading the command line (exit status 2).
struct UsageError {
  std::string usage;    // "ustel build [OPTIONS] [NAME]"
  std::string command;  // "ustel build", for the help hint
  // Left empty in the contexts prepared up front and filled in just before usage_failure.
  std::string message;
};

// Declared ahead of its body because the `new` handler in command_table calls it.
[[noreturn]] void usage_failure(const UsageError& e);

// What parse_command hands to a handler. The keys of the maps and the set include the dashes, so a
// handler must spell a flag exactly as its OptionRow does, or the option reads as not given.
struct Arguments {
  std::string name;
  // Taken from the parser's count, not from the text. `new` relies on it to notice that no word
  // was given.
  bool name_given = false;
  std::string path;  // --path
  bool path_given = false;
  std::optional<std::string> second;          // the second positional
  std::map<std::string, std::string> values;  // other options given with a value, by flag
  std::map<std::string, std::vector<std::string>> lists;  // repeatable options, by flag
  std::set<std::string> flags;                            // flags given ("--strict")

  bool has(const std::string& flag) const { return flags.count(flag) > 0; }
  // For an option that takes a value, nullopt means it was not given, while `--host=` gives an
  // empty string.
  std::optional<std::string> value(const std::string& flag) const {
    auto it = values.find(flag);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// The row decides where parse_command stores the option: a null metavar puts it in `flags`, --path
// has its own member, a repeatable option goes to `lists` and the rest go to `values`.
struct OptionRow {
  const char* flag;     // "--path"
  const char* metavar;  // "PATH"; nullptr for a flag that takes no value
  const char* help;
  bool repeatable = false;  // each occurrence adds a value (Arguments::lists)
  // The usage error for a value the command cannot take; empty when fine.
  std::string (*check)(const std::string& value) = nullptr;
};

// The limit of five characters keeps std::stoi from overflowing, since 99999 is the largest number
// it can meet. "70000" passes the digit test and fails the range, and "+80" fails the digit test.
std::string _check_port(const std::string& text) {
  bool digits = !text.empty() && text.size() <= 5 &&
                text.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoi(text) <= 65535) return "";
  return "Invalid port '" + text + "': give a number from 0 to 65535.";
}

// parse_command compares against this name to send the value to Arguments::path and to check that
// the path is readable.
const char* const PATH_FLAG = "--path";
const char* const OFFLINE_FLAG = "--offline";

// One row per command: what it is called, how it is used, its help, and the
// handler that runs it.
struct CommandRow {
  const char* name;
  const char* usage_args;
  // The parser itself treats the name as optional; parse_command tests this afterwards, so that
  // the error has the same form as the others.
  bool name_required;
  // The text also selects a check: a "PATH" is tested for readability before the handler runs, a
  // "FILE" is not.
  const char* positional2;  // a second positional ("PATH"), or nullptr
  const char* summary;
  std::vector<std::string> paragraphs;  // further help paragraphs, already laid out
  std::vector<OptionRow> options;       // in the order --help lists them
  std::function<void(const Arguments&)> run;
};

const char* const GROUP_USAGE = "ustel [OPTIONS] COMMAND [ARGS]...";
const char* const GROUP_TAGLINE = "Ustel — the companion command line of the Ustel site system.";
const char* const GROUP_DESCRIPTION = "Manage and build Ustel sites locally or in CI/CD pipelines.";
// These texts serve the help and cli_docs. dispatch recognises both names by its own comparisons,
// so a new group option has to be added there too.
const std::vector<OptionDoc> GROUP_OPTIONS = {{"--version", "", "Show version and exit."},
                                              {"--help", "", "Show this message and exit."}};
// The hidden command the shell completions call (never listed in any help).
const char* const COMPLETE_COMMAND = "__complete";

// Lays a paragraph out in lines of at most `width` columns, indented by two.
std::string wrap_paragraph(const std::string& text, size_t width = 78) {
  std::string out, line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    // The sum is the indent, the line so far, a space and the next word. At width 78 a line of 70
    // characters still takes a word of 5 (2 + 70 + 1 + 5 = 78), but a word of 6 starts a new line.
    // A word wider than the limit is not split and stands on a line of its own.
    if (!line.empty() && 2 + line.size() + 1 + word.size() > width) {
      out += "  " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The last line ends in a newline like the others, which options_block relies on. Empty text
  // gives an empty string.
  if (!line.empty()) out += "  " + line + "\n";
  return out;
}

const std::vector<CommandRow>& command_table() {
  // Built on the first call and kept until the process ends, so references to rows stay valid. The
  // order here is the order in the group help and in cli_docs.
  static const std::vector<CommandRow> rows = {
      {"register",
       "NAME [PATH]",
       true,
       "PATH",
       "Register a site by NAME at PATH (default: current directory).",
       {wrap_paragraph("If no ustel site is found at the target path, the starter template is "
                       "downloaded from GitHub automatically, or with --offline copied from the "
                       "one installed with ustel.")},
       {{OFFLINE_FLAG, nullptr, "Copy the installed starter template instead of downloading it."}},
       [](const Arguments& a) {
         // Stays empty without --offline, which is how register_site is told that no installed
         // template was asked for.
         std::optional<std::filesystem::path> offline_template;
         if (a.has(OFFLINE_FLAG)) offline_template = installed_template_dir();
         register_site(a.name, a.second, remote_settings_from_build(), offline_template);
       }},
      {"delete",
       "NAME",
       true,
       nullptr,
       "Remove a registered site. Does not delete any files.",
       {},
       {{"--yes", nullptr, "Confirm without asking (for scripts)."}},
       [](const Arguments& a) { delete_site(a.name, a.has("--yes")); }},
      {"view",
       "[NAME]",
       false,
       nullptr,
       "List all registered sites, or show details for NAME.",
       {},
       {},
       [](const Arguments& a) { view(a.name); }},
      {"build",
       "[NAME]",
       false,
       nullptr,
       "Build nav.yml and search.json for a site.",
       {"  Examples:\n"
        "    ustel build mysite          # registered site by name\n"
        "    ustel build --path ./site   # explicit path (no registry needed)\n"
        "    ustel build                 # uses current directory (ideal for GitHub Actions)\n"},
       {{PATH_FLAG, "PATH",
         "Path to site root. Overrides NAME and current directory. Use this in CI/CD."},
        {"--strict", nullptr, "Exit with status 1 when the build printed any warning."}},
       [](const Arguments& a) { build(a.name, a.path, a.has("--strict")); }},
      {"serve",
       "[NAME]",
       false,
       nullptr,
       "Preview a site locally, rebuilt and reloaded on every save.",
       {"  Examples:\n"
        "    ustel serve mysite              # registered site by name\n"
        "    ustel serve --path ./site       # explicit path\n"
        "    ustel serve --port 8080         # another port\n"},
       {{PATH_FLAG, "PATH", "Path to site root. Overrides NAME and current directory."},
        {"--host", "HOST", "Address to listen on (default: 127.0.0.1)."},
        {"--allow-host", "NAME",
         "Also answer requests for this host name (repeatable; localhost, *.localhost and IP "
         "addresses are always answered).",
         true},
        {"--port", "PORT", "Port to listen on (default: 8000).", false, _check_port},
        {"--strict", nullptr, "Exit with status 1 when the first build printed any warning."},
        {"--poll", nullptr,
         "Look for changes every half second instead of waiting for the system to report them "
         "(for network shares and other file systems that do not)."}},
       [](const Arguments& a) {
         // Options that were not given leave the defaults of ServeOptions untouched. The port is
         // passed on as text that _check_port has already accepted.
         ServeOptions options;
         options.name = a.name;
         options.path_override = a.path;
         if (auto host = a.value("--host")) options.host = *host;
         if (auto port = a.value("--port")) options.port = *port;
         if (a.lists.count("--allow-host")) options.allowed_hosts = a.lists.at("--allow-host");
         options.strict = a.has("--strict");
         options.poll = a.has("--poll");
         serve(options);
       }},
      {"new",
       "[NAME] FILE",
       false,
       "FILE",
       "Create a page or post with a front matter to fill in.",
       {wrap_paragraph("FILE is a Markdown file below pages/ or posts/ of the site, which is "
                       "chosen as for build. Missing folders are created; an existing file is "
                       "never replaced. Prints the new file's path."),
        "  Examples:\n"
        "    ustel new pages/guide/install.md             # in the site folder\n"
        "    ustel new mysite posts/2026-05-17-boots.md   # registered site by name\n"},
       {{PATH_FLAG, "PATH", "Path to site root. Overrides NAME and current directory."}},
       [](const Arguments& a) {
         // NAME is optional before FILE: one word alone is the file.
         if (!a.name_given)
           usage_failure(
               {"ustel new [OPTIONS] [NAME] FILE", "ustel new", "Missing argument 'FILE'."});
         // With two words the first is the site and the second the file. With one, as in `ustel
         // new pages/a.md`, the parser has stored the file in `name`, so it is passed on as the
         // file with an empty site name.
         if (a.second)
           new_page(a.name, a.path, *a.second);
         else
           new_page("", a.path, a.name);
       }},
      {"fetch-deps",
       "[NAME]",
       false,
       nullptr,
       "Download external JS/CSS dependencies and patch index.html for offline use.",
       {wrap_paragraph("With --offline the scripts and stylesheets are copied from those "
                       "installed with ustel, checked against the same digests; the theme's web "
                       "fonts keep loading from the network.")},
       {{PATH_FLAG, "PATH", "Explicit site path (no registry lookup)."},
        {OFFLINE_FLAG, nullptr,
         "Copy the files installed with ustel instead of downloading them."}},
       [](const Arguments& a) {
         fetch_deps(a.name, a.path, remote_settings_from_build(), a.has(OFFLINE_FLAG));
       }},
  };
  return rows;
}

// Option lines: the flag column padded to the widest flag, help wrapped.
std::string options_block(const std::vector<std::pair<std::string, std::string>>& options) {
  size_t width = 0;
  for (const auto& [flag, help] : options) width = std::max(width, flag.size());
  std::string out = "Options:\n";
  for (const auto& [flag, help] : options) {
    std::string indent(2 + width + 2, ' ');
    // The help gets what the flag column leaves. With a widest flag of 12, wrapping at 64 gives 62
    // characters of text after its own indent, and 2 + 12 + 2 columns before them make 78.
    std::string wrapped = wrap_paragraph(help, 78 - width - 2);
    // wrap_paragraph indents by two; replace that with the option column.
    bool first = true;
    size_t pos = 0;
    while (pos < wrapped.size()) {
      // The search finds a newline each time because wrap_paragraph ends its lines with one. Empty
      // help would give no lines at all, so an option needs a help text to be listed.
      size_t nl = wrapped.find('\n', pos);
      std::string line = wrapped.substr(pos + 2, nl - pos - 2);
      if (first) {
        out += "  " + flag + std::string(width - flag.size() + 2, ' ') + line + "\n";
        first = false;
      } else {
        out += indent + line + "\n";
      }
      pos = nl + 1;
    }
  }
  return out;
}

std::string group_help() {
  std::string out = std::string("Usage: ") + GROUP_USAGE + "\n\n";
  out += "  " + std::string(GROUP_TAGLINE) + "\n\n";
  out += "  " + std::string(GROUP_DESCRIPTION) + "\n\n";
  std::vector<std::pair<std::string, std::string>> options;
  for (const OptionDoc& o : GROUP_OPTIONS) options.emplace_back(o.flag, o.help);
  out += options_block(options);
  out += "\nCommands:\n";
  // Summaries start two columns after the longest name. "fetch-deps" has 10 characters, so "new"
  // is followed by 10 - 3 + 2 = 9 spaces. Summaries are not wrapped here and have to be short.
  size_t width = 0;
  for (const auto& row : command_table()) width = std::max(width, std::string(row.name).size());
  for (const auto& row : command_table())
    out += "  " + std::string(row.name) +
           std::string(width - std::string(row.name).size() + 2, ' ') + row.summary + "\n";
  return out;
}

std::string command_help(const CommandRow& row) {
  std::string out =
      "Usage: ustel " + std::string(row.name) + " [OPTIONS] " + row.usage_args + "\n\n";
  out += "  " + std::string(row.summary) + "\n\n";
  // A paragraph brings its own indent and final newline, so the newline added here makes the blank
  // line after it.
  for (const auto& p : row.paragraphs) out += p + "\n";
  std::vector<std::pair<std::string, std::string>> options;
  for (const OptionRow& o : row.options)
    options.emplace_back(std::string(o.flag) + (o.metavar ? std::string(" ") + o.metavar : ""),
                         o.help);
  // Added here because the rows do not list it; parse_command looks for --help itself.
  options.emplace_back("--help", "Show this message and exit.");
  out += options_block(options);
  return out;
}

[[noreturn]] void usage_failure(const UsageError& e) {
  print_error_line("Usage: " + e.usage);
  print_error_line("Try '" + e.command + " --help' for help.");
  print_error_line("");
  print_error_line("Error: " + e.message);
  // Leaves the process directly instead of throwing, so the catch in run_cli cannot turn status 2
  // into 1.
  std::exit(2);
}

// The help text goes to standard output like any other output line.
[[noreturn]] void show_help(const std::string& text) {
  print_text(text);
  std::exit(0);
}

// A path argument may name anything, but one that exists and cannot be read
// is refused before the command runs.
void check_readable_path(const std::string& path, const std::string& param, const UsageError& ctx) {
  if (path.empty()) return;
  // Two questions are needed: a path that does not exist also fails the read test, but is let
  // through for the command to deal with.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0) {
    // The context is const and shared by the caller's other checks, so the message goes into a
    // copy.
    UsageError e = ctx;
    e.message = "Invalid value for '" + param + "': Path '" + path + "' is not readable.";
    usage_failure(e);
  }
}

// Parses what follows the command name with CLI11; unknown options and extra
// arguments are collected and reported the same way for every command.
Arguments parse_command(const CommandRow& row, const std::vector<std::string>& args) {
  UsageError ctx{"ustel " + std::string(row.name) + " [OPTIONS] " + row.usage_args,
                 "ustel " + std::string(row.name), ""};
  // Looked for before parsing, so help wins over other mistakes: `ustel build --bogus --help`
  // shows the help. After "--" the word is an ordinary argument.
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "--help") show_help(command_help(row));
  }

  CLI::App app;
  // Called without arguments, this removes CLI11's built-in help flag, leaving --help to the loop
  // above.
  app.set_help_flag();
  // Leftover words are then collected in remaining() instead of making the parser throw, and are
  // reported further down in this program's wording.
  app.allow_extras();
  app.positionals_at_end(false);
  Arguments out;
  // Positionals are filled in the order they are added, so the name has to come before the second
  // one.
  app.add_option("name", out.name);
  std::string second;
  if (row.positional2) app.add_option("second", second);
  // The parser keeps references to these entries until it has parsed. A std::map does not move its
  // elements when others are added, so the references stay good while the loop below inserts more.
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;
  for (const OptionRow& o : row.options) {
    // A repeatable option takes one value per occurrence. Without allow_extra_args(false) a vector
    // option would go on taking words, and `--allow-host a mysite` would swallow the site name.
    if (!o.metavar)
      app.add_flag(o.flag);
    else if (o.repeatable)
      app.add_option(o.flag, lists[o.flag])->allow_extra_args(false);
    else if (std::string(o.flag) == PATH_FLAG)
      app.add_option(o.flag, out.path);
    else
      app.add_option(o.flag, values[o.flag]);
  }
  auto takes_value = [&](const std::string& flag) {
    for (const OptionRow& o : row.options)
      if (o.metavar && flag == o.flag) return true;
    return false;
  };

  // "--flag=VALUE" is split here, so that an empty VALUE stays a value.
  std::vector<std::string> tokens;
  for (const auto& a : args) {
    size_t eq = a.find('=');
    // True for a flag written with a value, such as `--strict=yes`, where the "=" stands at 8, the
    // length of the flag. Without an "=" the position is npos and the test fails.
    bool is_flag = std::any_of(row.options.begin(), row.options.end(), [&](const OptionRow& o) {
      return !o.metavar && a.compare(0, eq, o.flag) == 0 && eq == std::strlen(o.flag);
    });
    if (eq != std::string::npos && is_flag) {
      ctx.message = "Option '" + a.substr(0, eq) + "' does not take a value.";
      usage_failure(ctx);
    }
    // The first "=" divides, so `--path=a=b` becomes "--path" and "a=b". An unknown `--foo=bar` is
    // kept whole and ends up among the leftovers.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos && takes_value(a.substr(0, eq))) {
      tokens.push_back(a.substr(0, eq));
      tokens.push_back(a.substr(eq + 1));
    } else {
      tokens.push_back(a);
    }
  }
  // CLI11 takes words from the back of the vector it is given, so they have to be passed in
  // reverse.
  std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch&) {
    // The option left without its value is the last one given before the end.
    std::string flag;
    // Each option that takes a value overwrites the one before, so `ustel serve mysite --port`
    // names --port.
    for (const auto& t : tokens)
      if (t == "--")
        break;
      else if (takes_value(t))
        flag = t;
    ctx.message = "Option '" + flag + "' requires an argument.";
    usage_failure(ctx);
  } catch (const CLI::ParseError& e) {
    // Other parser errors keep CLI11's wording. ArgumentMismatch derives from ParseError, so its
    // handler has to stand before this one.
    ctx.message = e.what();
    usage_failure(ctx);
  }
  // The first leftover ends the process. A single "-" counts as an argument, not as an option.
  for (const auto& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-' && extra != "--") {
      // Cuts a value off the name, so `--foo=bar` is reported as "--foo". Without an "=" the whole
      // word is kept.
      ctx.message = "No such option: " + extra.substr(0, extra.find('='));
    } else {
      ctx.message = "Got unexpected extra argument (" + extra + ")";
    }
    usage_failure(ctx);
  }
  out.name_given = app.count("name") > 0;
  if (row.name_required && !out.name_given) {
    ctx.message = "Missing argument 'NAME'.";
    usage_failure(ctx);
  }
  if (row.positional2 && app.count("second") > 0) {
    // Set just when the word was given, so that a handler can tell an omitted argument from an
    // empty one.
    out.second = second;
    if (std::string(row.positional2) == "PATH") check_readable_path(second, row.positional2, ctx);
  }
  for (const OptionRow& o : row.options) {
    // Options that were not given get no entry, which is what has(), value() and the handlers'
    // lookups in `lists` depend on.
    if (app.count(o.flag) == 0) continue;
    if (!o.metavar) {
      out.flags.insert(o.flag);
    } else if (std::string(o.flag) == PATH_FLAG) {
      out.path_given = true;
      check_readable_path(out.path, o.flag, ctx);
    } else if (o.repeatable) {
      out.lists[o.flag] = lists[o.flag];
    } else {
      out.values[o.flag] = values[o.flag];
    }
    for (const std::string& value :
         o.repeatable ? out.lists[o.flag] : std::vector<std::string>{out.values[o.flag]}) {
      // Flags and options without a check leave the loop at once. Otherwise the values are tested
      // in turn, and the first non-empty message ends the process before the handler runs.
      if (!o.metavar || !o.check) break;
      ctx.message = o.check(value);
      if (!ctx.message.empty()) usage_failure(ctx);
    }
  }
  return out;
}

// The global flag: the version line and the online notice, before anything else.
[[noreturn]] void _version_callback() {
  print_line(std::string("ustel v") + CLI_VERSION + " (released " + CLI_RELEASE_DATE + ")");
  print_online_notice(remote_settings_from_build());
  std::exit(0);
}

int dispatch(const std::vector<std::string>& args) {
  UsageError group_ctx{GROUP_USAGE, "ustel", ""};
  if (args.empty()) {
    // A bare `ustel` shows the help on the error stream and counts as a usage error. The last
    // newline is cut because print_error_line ends the line itself.
    print_error_line(group_help().substr(0, group_help().size() - 1));
    return 2;
  }
  // Comes before the option checks, so that half-typed words reach the completion code instead of
  // being refused as unknown options.
  if (args[0] == COMPLETE_COMMAND) return complete({args.begin() + 1, args.end()});
  // Group options stand before the command name. All of them are checked
  // first; then the first eager flag (--version or --help) acts.
  size_t i = 0;
  // Points into `args`, which is not changed here. The first one given wins: `--help --version`
  // shows the help, but `--version --bogus` is still a usage error, because the scan goes on.
  const std::string* eager = nullptr;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "--help") {
      if (!eager) eager = &a;
    } else if (a == "--") {
      // Steps over the "--" so that `i` stands at the command name.
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      group_ctx.message = "No such option: " + a.substr(0, a.find('='));
      usage_failure(group_ctx);
    } else {
      // The first word that is not an option is the command; what follows it belongs to
      // parse_command.
      break;
    }
  }
  if (eager && *eager == "--version") _version_callback();
  if (eager) show_help(group_help());
  // Reached by `ustel --`, where no command name follows.
  if (i >= args.size()) {
    group_ctx.message = "Missing command.";
    usage_failure(group_ctx);
  }
  for (const auto& row : command_table()) {
    if (args[i] == row.name) {
      Arguments parsed = parse_command(row, {args.begin() + static_cast<long>(i) + 1, args.end()});
      // Handlers return nothing and report failure by throwing, so coming back from one means
      // success.
      row.run(parsed);
      return 0;
    }
  }
  group_ctx.message = "No such command '" + args[i] + "'.";
  usage_failure(group_ctx);
}

}  // namespace

CliDocs cli_docs() {
  CliDocs docs{GROUP_TAGLINE, GROUP_DESCRIPTION, GROUP_OPTIONS, {}};
  for (const CommandRow& row : command_table()) {
    // The reference into `docs.commands` is used before the next round can grow the vector and
    // move its elements.
    CommandDoc& command = docs.commands.emplace_back(
        CommandDoc{row.name, row.usage_args, row.summary, row.paragraphs, {}});
    // A null metavar becomes an empty string, the form GROUP_OPTIONS also uses. Unlike
    // command_help, this adds no --help entry.
    for (const OptionRow& o : row.options)
      command.options.push_back({o.flag, o.metavar ? o.metavar : "", o.help});
  }
  return docs;
}

int run_cli(int argc, char** argv) {
  install_signal_handlers();
  process_umask();  // read while this is the only thread
  // Leaves out the program name, so args[0] is the first word the user typed.
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return dispatch(args);
  } catch (...) {
    // Takes no argument and works on the exception being handled, so it has to be called inside
    // the catch block. The CommandError of a --strict build arrives here too.
    print_error_line(current_failure_line());
    return 1;
  }
}

}  // namespace ustel
