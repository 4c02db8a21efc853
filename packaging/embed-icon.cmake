# Writes a C++ source holding the bytes of the application icon, for set_default_window_icon
# (src/shell/gtk/icon.cpp). Called with -DINPUT=icon.png -DOUTPUT=file.cpp.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Generated from icons/icon.png by packaging/embed-icon.cmake. Do not edit.
#include <cstddef>

namespace karvo::shell::gtk::icon_data {

extern const unsigned char png[] = {
${bytes}};
extern const std::size_t png_size = ${size};

}  // namespace karvo::shell::gtk::icon_data
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
