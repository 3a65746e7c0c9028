// The application's entry: start-up order and wiring.
#pragma once

namespace lorewell {

// Runs the application for the life of the process; returns the exit code.
int run(int argc, char** argv);

}  // namespace lorewell
