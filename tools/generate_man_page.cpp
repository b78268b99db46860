// Build-time generator of the manual page: `generate_man_page OUT` writes
// ustel.1 from the command table (see src/cli/man_page.cpp).
#include <fstream>
#include <iostream>

#include "cli/man_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: generate_man_page OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << ustel::man_page();
  out.close();
  if (!out) {
    std::cerr << "generate_man_page: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
