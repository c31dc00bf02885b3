#pragma once

// `korvane firewall`: whether firewalld lets the korvaned beside this korvane in.

#include "cli.hpp"
#include "exit.hpp"

namespace korvane::firewall {

Outcome command(const cmd::Firewall& c);

}  // namespace korvane::firewall
