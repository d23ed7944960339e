# Writes a C++ source holding the bytes of INPUT as the constant array velto::embedded::SYMBOL
# and its size as SYMBOL_size. Run with cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P.
foreach(var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_bytes: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_bytes: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}" "// Generated from ${INPUT} by embed_bytes.cmake.
#include <cstddef>

namespace velto::embedded {

extern const unsigned char ${SYMBOL}[] = {
    ${bytes}
};
extern const std::size_t ${SYMBOL}_size = sizeof(${SYMBOL});

}  // namespace velto::embedded
")
