# Writes the bytes of INPUT as a C++ array the layer finds the resources in.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE ${OUTPUT}
"// Generated from the compiled resource script; do not edit.
#include <cstddef>
extern const unsigned char programResources[] = {
${body}
};
extern const std::size_t programResourcesSize = ${size};
")
