# Run as a script: -DDIR=<built interface folder> -DOUT=<generated .cpp>
cmake_minimum_required(VERSION 3.25)
# Compresses every file with brotli and writes them as a table sorted by key.
# Beside it, the inline scripts of every HTML page: the policy served with a
# page must allow exactly those by hash, so they are taken from the built
# files rather than typed in.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no interface files in ${DIR}")
endif()

function(hex_bytes out_var hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

set(body "")
set(table "")
set(scripts "")
set(i 0)
set(s 0)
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
  hex_bytes(bytes "${hex}")
  string(APPEND body "constexpr char kAsset${i}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"/${rel}\", {kAsset${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")

  if(rel MATCHES "\\.html$")
    # Inline scripts: a <script> tag without a src attribute, up to its
    # closing tag. Read as hex so that no byte of the page is altered.
    file(READ ${DIR}/${rel} page)
    set(rest "${page}")
    while(TRUE)
      string(FIND "${rest}" "<script" open)
      if(open EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${rest}" ${open} -1 rest)
      string(FIND "${rest}" ">" tag_end)
      if(tag_end EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${rest}" 0 ${tag_end} tag)
      math(EXPR body_start "${tag_end} + 1")
      string(SUBSTRING "${rest}" ${body_start} -1 rest)
      string(FIND "${rest}" "</script>" close)
      if(close EQUAL -1)
        message(FATAL_ERROR "unclosed <script> in ${rel}")
      endif()
      string(SUBSTRING "${rest}" 0 ${close} script)
      string(SUBSTRING "${rest}" ${close} -1 rest)
      if(NOT tag MATCHES "[ \t\r\n]src[ \t\r\n]*=" AND NOT script STREQUAL "")
        file(WRITE ${OUT}.script "${script}")
        file(READ ${OUT}.script shex HEX)
        file(REMOVE ${OUT}.script)
        string(LENGTH "${shex}" shexlen)
        math(EXPR ssize "${shexlen} / 2")
        hex_bytes(sbytes "${shex}")
        string(APPEND body "constexpr char kScript${s}[] = {${sbytes} '\\0'};\n")
        string(APPEND scripts "    {\"/${rel}\", {kScript${s}, ${ssize}}},\n")
        math(EXPR s "${s} + 1")
      endif()
    endwhile()
  endif()
endforeach()
if(s EQUAL 0)
  # An array may not be empty; the count says there are none.
  set(scripts "    {{}, {}},\n")
endif()
file(WRITE ${OUT}.tmp
"// Generated from ${DIR}; do not edit.\n#include \"app_context/asset_provider.h\"\n"
"namespace pallacor::embedded {\nnamespace {\n${body}}  // namespace\n"
"extern const pallacor::app_context::EmbeddedAsset kUiAssets[] = {\n${table}};\n"
"extern const std::size_t kUiAssetCount = ${i};\n"
"extern const pallacor::app_context::PageScript kUiPageScripts[] = {\n${scripts}};\n"
"extern const std::size_t kUiPageScriptCount = ${s};\n"
"}  // namespace pallacor::embedded\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
