# Files compiled into the executable. pallacor_embed(<symbol> <file>) writes
# generated/embedded/<symbol>.h holding the file's bytes as a constexpr text.
function(pallacor_embed symbol file)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(pallacor_core PRIVATE ${out})
endfunction()

if(EXISTS ${CMAKE_SOURCE_DIR}/brands/zelvo/brand.json)
  pallacor_embed(default_brand_json ${CMAKE_SOURCE_DIR}/brands/zelvo/brand.json)
endif()
pallacor_embed(login_success_html ${CMAKE_SOURCE_DIR}/src/pkce/login_success.html)
