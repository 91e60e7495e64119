# Shared helpers for the build.

function(pallacor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(PALLACOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# pallacor_module(<name> [DEPS <modules...>] [LIBS <system libraries...>])
# One static library, pallacor_<name>, of every source under src/<name>/
# except the test fakes (src/**/fake/), linked to the modules it declares.
# scripts/check_modules.py reads the same declaration and fails on an
# include of an undeclared module or a cycle, so src/<name>/module.cmake is
# the one place that says what a module may use.
function(pallacor_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER sources EXCLUDE REGEX "/fake/")
  set(target pallacor_${name})
  if(PALLACOR_FUZZ)
    # Fuzz targets build only the modules they link.
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC pallacor_deps ${M_LIBS})
  foreach(dep ${M_DEPS})
    target_link_libraries(${target} PUBLIC pallacor_${dep})
  endforeach()
  pallacor_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY PALLACOR_MODULES ${name})
endfunction()

# pallacor_add_test(<name> LABEL <module> SOURCES <files...> [LIBS <libs...>])
# One GoogleTest executable; each of its cases becomes a ctest test labelled
# with the src/ module it covers, so `ctest -L <module>` runs that module.
function(pallacor_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "pallacor_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:pallacor_test_main>)
  target_link_libraries(${name} PRIVATE pallacor_core pallacor_testkit GTest::gtest GTest::gmock ${T_LIBS})
  pallacor_warnings(${name})
  # One translation unit per batch of test files: they share the heavy
  # instantiations (Asio's coroutines, GoogleTest, the JSON reader), which
  # then compile once instead of once per file; a clean build of the tests
  # takes less than half the time. g++ treats the batched files as headers
  # and so warns that a coroutine frame holding a test's local lambda has no
  # linkage; the batch is one unit, so that cannot clash with another.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
