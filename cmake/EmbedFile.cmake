# Run as a script: -DIN=<file> -DOUT=<header> -DSYMBOL=<name>
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n#pragma once\n#include <string_view>\n"
"namespace pallacor::embedded {\ninline constexpr char ${SYMBOL}_data[] = {${bytes} '\\0'};\n"
"inline constexpr std::string_view ${SYMBOL}{${SYMBOL}_data, ${size}};\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
