// The command group: parsing, dispatch and the failure convention.
#pragma once

#include <string>
#include <vector>

namespace ustel {

// Runs one command line; returns the process exit status.
int run_cli(int argc, char** argv);

// The command table as --help shows it, for the manual page.
struct OptionDoc {
  std::string flag;     // "--path"
  std::string metavar;  // "PATH", or "" for a flag without a value
  std::string help;
};
struct CommandDoc {
  std::string name;
  std::string usage_args;               // "[NAME]"
  std::string summary;                  // the first line of its help
  std::vector<std::string> paragraphs;  // further help, laid out as --help prints it
  std::vector<OptionDoc> options;       // --help left out
};
struct CliDocs {
  std::string tagline;      // the first paragraph of the group's help
  std::string description;  // the second
  std::vector<OptionDoc> group_options;
  std::vector<CommandDoc> commands;
};
CliDocs cli_docs();

}  // namespace ustel
