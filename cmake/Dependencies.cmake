# Every system library the project links, gathered in one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(libzip REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(pcre2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(libidn2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(tss2 REQUIRED IMPORTED_TARGET tss2-esys tss2-tctildr tss2-mu tss2-rc)
pkg_check_modules(brotlidec REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(gio REQUIRED IMPORTED_TARGET gio-2.0)

add_library(pallacor_deps INTERFACE)
target_link_libraries(pallacor_deps INTERFACE
  Boost::url Boost::headers
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl
  nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
  PkgConfig::libzip PkgConfig::re2 PkgConfig::pcre2 PkgConfig::libidn2 PkgConfig::tss2 PkgConfig::brotlidec PkgConfig::gio
  Threads::Threads)
target_compile_definitions(pallacor_deps INTERFACE
  SPDLOG_FMT_EXTERNAL
  BOOST_ASIO_NO_DEPRECATED)

if(NOT PALLACOR_FUZZ)
  if(PALLACOR_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
  if(PALLACOR_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
