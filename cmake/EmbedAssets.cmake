# Run as a script: -DDIR=<built interface folder> -DOUT=<generated .cpp>
# Compresses every file with brotli and writes them as a table sorted by key.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(rel ${files})
  set(tmp ${OUT}.br)
  execute_process(COMMAND brotli -q 11 -c ${DIR}/${rel} OUTPUT_FILE ${tmp} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${rel}")
  endif()
  file(READ ${tmp} hex HEX)
  file(REMOVE ${tmp})
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kAsset${i}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"/${rel}\", {kAsset${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from ${DIR}; do not edit.\n#include \"app_context/asset_provider.h\"\n"
"namespace pallacor::embedded {\nnamespace {\n${body}}  // namespace\n"
"extern const pallacor::app_context::EmbeddedAsset kUiAssets[] = {\n${table}};\n"
"extern const std::size_t kUiAssetCount = ${i};\n}  // namespace pallacor::embedded\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
