pallacor_module(platform DEPS util)
# The user's keyring (Secret Service) for software device keys. Linked
# privately: only the key storage includes its headers.
pkg_check_modules(libsecret REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(pallacor_platform PRIVATE PkgConfig::libsecret)
