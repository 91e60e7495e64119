# Shared helpers for the build.

function(pallacor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PALLACOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# pallacor_add_test(<name> LABEL <module> SOURCES <files...> [LIBS <libs...>])
# One GoogleTest executable; each of its cases becomes a ctest test labelled
# with the src/ module it covers, so `ctest -L <module>` runs that module.
function(pallacor_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "pallacor_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pallacor_core pallacor_testkit GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  pallacor_warnings(${name})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
