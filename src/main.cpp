/*
 * Passes the arguments to program_entry and returns its result as exit status.
 */
#include "entry.hpp"

int main(int argc, char** argv) { return corvalen::program_entry(argc, argv); }
