#include "daemon/entry.hpp"

int main(int argc, char** argv) { return korvaned::daemon::main(argc, argv); }
