// `ustel delete NAME`: forgets a registration after asking; no site file is
// touched.
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/registry.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/interrupt.h"

namespace ustel {

namespace {

const char* const CONFIRM_PROMPT =
    "Remove this registration? (Site files will not be deleted.) [y/N]: ";

enum class Answer { yes, no, invalid };

// Blanks around the answer do not count, nor does letter case.
Answer _classify_answer(const std::string& line) {
  const char* blanks = " \t\n\r\f\v";
  size_t first = line.find_first_not_of(blanks);
  std::string word;
  if (first != std::string::npos)
    word = line.substr(first, line.find_last_not_of(blanks) - first + 1);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "y" || word == "yes") return Answer::yes;
  if (word.empty() || word == "n" || word == "no") return Answer::no;
  return Answer::invalid;
}

CommandError _not_found(const std::string& name) {
  return CommandError{"Site '" + name + "' not found."};
}

[[noreturn]] void _abort() {
  print_error_line("Aborted!");
  std::exit(1);
}

// Asks until the answer is yes or no; the end of input counts as no.
bool _confirm_removal() {
  PromptGuard at_prompt;  // ^C ends the prompt line already: "Aborted!" alone
  for (;;) {
    print_line();
    print_text(CONFIRM_PROMPT);
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    switch (_classify_answer(line)) {
      case Answer::yes:
        return true;
      case Answer::no:
        return false;
      case Answer::invalid:
        print_line("Error: invalid input");
        break;
    }
  }
}

// What the confirmation shows as the path: the stored text, or a plain note
// when the entry has none (such an entry is exactly what one wants to delete).
std::string _shown_path(const Value& entry) {
  const Value* path = find_member(entry, "path");
  if (path && as_text(*path)) return *as_text(*path);
  return "(no usable path)";
}

}  // namespace

void delete_site(const std::string& name, bool assume_yes) {
  Registry reg = load_registry();
  const Value* entry = find_registered_site(reg, name);
  if (!entry) throw _not_found(name);

  print_line("Site: " + name);
  print_line("Path: " + _shown_path(*entry));
  if (!assume_yes && !_confirm_removal()) _abort();

  // The answer may have taken a while: remove the name from the registry as
  // it is now. No lock is held while the prompt waits.
  change_registry([&](Registry& now) {
    if (!find_registered_site(now, name)) throw _not_found(name);
    registry_remove_site(now, name);
  });
  print_line("Removed '" + name + "'.", Colour::green);
}

}  // namespace ustel
