#pragma once

#include "kr_ddc/session.hpp"

namespace korvane {

// The whole life of one korvane process: crash hook, pairing-code guard, parse, run, and the
// exit status with the failure's text on standard error. The display commands look for displays
// on `displays`.
int main(int argc, char** argv, const kr_ddc::session::Platform& displays);

}  // namespace korvane
