# Files compiled into the executable. pallacor_embed(<symbol> <file> <module>)
# writes generated/embedded/<symbol>.h holding the file's bytes as a
# constexpr text, built before the module that includes it.
function(pallacor_embed symbol file module)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(pallacor_${module} PRIVATE ${out})
endfunction()

if(EXISTS ${CMAKE_SOURCE_DIR}/brands/zelvo/brand.json)
  pallacor_embed(default_brand_json ${CMAKE_SOURCE_DIR}/brands/zelvo/brand.json brand)
endif()
# The sign-in success page, filled with the default brand's material.
set(PALLACOR_SUCCESS_PAGE ${CMAKE_BINARY_DIR}/generated/login_success.html)
set(PALLACOR_PAGE_BRAND ${CMAKE_SOURCE_DIR}/brands/zelvo)
add_custom_command(
  OUTPUT ${PALLACOR_SUCCESS_PAGE}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/src/pkce/login_success.html.in
          -DBRAND=${PALLACOR_PAGE_BRAND}/brand.json -DLOGO_LIGHT=${PALLACOR_PAGE_BRAND}/logo-light.svg
          -DLOGO_DARK=${PALLACOR_PAGE_BRAND}/logo-dark.svg -DOUT=${PALLACOR_SUCCESS_PAGE}
          -P ${CMAKE_SOURCE_DIR}/cmake/SuccessPage.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/pkce/login_success.html.in ${PALLACOR_PAGE_BRAND}/brand.json
          ${PALLACOR_PAGE_BRAND}/logo-light.svg ${PALLACOR_PAGE_BRAND}/logo-dark.svg
          ${CMAKE_SOURCE_DIR}/cmake/SuccessPage.cmake
  VERBATIM)
pallacor_embed(login_success_html ${PALLACOR_SUCCESS_PAGE} pkce)

pallacor_embed(ipc_bridge_js ${CMAKE_SOURCE_DIR}/src/app_context/ipc_bridge.js app_context)

# The interface: built from ui/ by Vite into the build folder whenever one
# of its sources changes, then brotli-packed into the asset table the
# executable embeds.
# PALLACOR_UI_PREBUILT embeds an already built folder instead (the start-up
# benchmark's baseline build uses it).
set(PALLACOR_UI_PREBUILT "" CACHE PATH "Embed this built interface folder instead of building ui/")
set(PALLACOR_UI_SRC ${CMAKE_SOURCE_DIR}/ui)
if(PALLACOR_UI_PREBUILT)
  set(PALLACOR_UI_DIR ${PALLACOR_UI_PREBUILT})
  file(GLOB_RECURSE PALLACOR_UI_STAMP CONFIGURE_DEPENDS ${PALLACOR_UI_DIR}/*)
else()
  set(PALLACOR_UI_DIR ${CMAKE_BINARY_DIR}/ui/dist)
  set(PALLACOR_UI_STAMP ${CMAKE_BINARY_DIR}/ui/build.stamp)
  find_program(PALLACOR_NODE node)
  if(NOT PALLACOR_NODE OR NOT EXISTS ${PALLACOR_UI_SRC}/node_modules/vite/bin/vite.js)
    message(FATAL_ERROR "The interface needs Node.js and its npm packages: run scripts/setup.sh "
                        "(or `npm ci` in ui/) before configuring.")
  endif()
  file(GLOB_RECURSE PALLACOR_UI_SOURCES CONFIGURE_DEPENDS
       ${PALLACOR_UI_SRC}/src/* ${PALLACOR_UI_SRC}/public/*)
  list(APPEND PALLACOR_UI_SOURCES ${PALLACOR_UI_SRC}/index.html ${PALLACOR_UI_SRC}/vite.config.js
       ${PALLACOR_UI_SRC}/package.json ${PALLACOR_UI_SRC}/package-lock.json)
  add_custom_command(
    OUTPUT ${PALLACOR_UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env PALLACOR_UI_OUT=${PALLACOR_UI_DIR}
            ${PALLACOR_NODE} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${PALLACOR_UI_STAMP}
    WORKING_DIRECTORY ${PALLACOR_UI_SRC}
    DEPENDS ${PALLACOR_UI_SOURCES}
    COMMENT "Building the interface"
    VERBATIM)
endif()
set(PALLACOR_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded/ui_assets.cpp)
add_custom_command(
  OUTPUT ${PALLACOR_UI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIR=${PALLACOR_UI_DIR} -DOUT=${PALLACOR_UI_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${PALLACOR_UI_STAMP} ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  VERBATIM)
target_sources(pallacor_app_context PRIVATE ${PALLACOR_UI_ASSETS_CPP})
