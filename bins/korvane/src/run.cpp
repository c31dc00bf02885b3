#include "run.hpp"

#include <string>

namespace korvane {

Outcome run(const Cli& cli) {
  const std::string name = kCommandNames[cli.command.index()];
  return Exit{Exit::Kind::Refused, "`korvane " + name + "` is not built yet"};
}

}  // namespace korvane
