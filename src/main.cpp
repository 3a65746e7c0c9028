/*
 * Passes the process arguments to lorewell::run and returns its exit code.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return lorewell::run(argc, argv); }
