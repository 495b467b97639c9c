#pragma once

namespace corvalen {

// With at least one argument the console tool runs; with none, the desktop face.
int program_entry(int argc, char** argv);

}  // namespace corvalen
