#pragma once

namespace korvane {

// The whole life of one korvane process: crash hook, pairing-code guard, parse, run, and the
// exit status with the failure's text on standard error.
int main(int argc, char** argv);

}  // namespace korvane
