#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace corvalen::tools {

// Writes bytes as the comma-separated body of a C++ array initialiser, 24 a line.
inline void write_byte_list(std::ostream& out, std::string_view bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) << ",";
    }
    out << "\n";
}

}  // namespace corvalen::tools
