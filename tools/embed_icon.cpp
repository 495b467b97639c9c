// Build-time tool: decodes the application icon's smallest PNG and writes its
// pixels as the C++ source of the window's default icon (RGBA, rows top to
// bottom), so the window shows the same image as the installed icons.
//   embed_icon <side> <icon.png> <output.cpp>
#include "byte_array.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int fail(const std::string& message) {
    std::cerr << "embed_icon: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_icon <side> <icon.png> <output.cpp>\n";
        return 2;
    }
    int side = 0;
    const std::string_view side_text = argv[1];
    if (std::from_chars(side_text.data(), side_text.data() + side_text.size(), side).ec != std::errc{} || side <= 0) {
        return fail("bad side " + std::string(side_text));
    }

    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[2], &error);
    if (!loaded) {
        const std::string message = std::string(argv[2]) + ": " + (error ? error->message : "cannot be read");
        if (error) g_error_free(error);
        return fail(message);
    }
    // An image without an alpha channel gets an opaque one.
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!pixbuf) return fail("out of memory");
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (width != side || height != side || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) != 4) {
        g_object_unref(pixbuf);
        return fail(std::string(argv[2]) + ": not a " + std::string(side_text) + " by " + std::string(side_text) +
                    " image with 8-bit channels");
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const auto* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string rgba;
    for (int y = 0; y < height; ++y) {
        rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
    }
    g_object_unref(pixbuf);

    std::ostringstream src;
    src << "// Generated at build time from the application icon; do not edit.\n"
        << "#include \"gui/shell/window_icon.hpp\"\n\nnamespace corvalen::gui {\n\n"
        << "const std::array<std::uint8_t, kWindowIconBytes> kDefaultWindowIcon = {";
    corvalen::tools::write_byte_list(src, rgba);
    src << "};\n\n}  // namespace corvalen::gui\n";

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << src.str();
    return out.good() ? 0 : 1;
}
