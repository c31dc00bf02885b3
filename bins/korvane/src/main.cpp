#include "entry.hpp"

int main(int argc, char** argv) {
  return korvane::main(argc, argv, kr_ddc::session::Platform{});
}
