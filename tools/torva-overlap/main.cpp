#include <iostream>

#include "overlap.hpp"

int main(int argc, char **argv) {
  return torva_overlap::run_cli(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                std::cerr);
}
