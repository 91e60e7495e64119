# The updater's build settings: the release manifest's address and the
# minisign public key that installers must be signed with. Only the release
# signer holds the matching secret key; it is never in this repository.
#
# The committed key (cmake/update-public-key.pub) is a placeholder whose
# secret key was discarded when it was made: a build that keeps it verifies
# no installer at all, so a release that forgot to set its key fails closed.
# Release builds pass -DPALLACOR_UPDATE_PUBLIC_KEY_FILE=<signer's .pub>.
set(PALLACOR_UPDATE_ENDPOINT "https://updates.pallacor.net/pallacor/latest.json"
    CACHE STRING "Release manifest URL (https)")
set(PALLACOR_UPDATE_PUBLIC_KEY_FILE "${PROJECT_SOURCE_DIR}/cmake/update-public-key.pub"
    CACHE FILEPATH "minisign public-key file of the release signer")

if(NOT PALLACOR_UPDATE_ENDPOINT MATCHES "^https://")
  message(FATAL_ERROR "PALLACOR_UPDATE_ENDPOINT must be an https URL")
endif()
file(READ "${PALLACOR_UPDATE_PUBLIC_KEY_FILE}" PALLACOR_UPDATE_PUBLIC_KEY_TEXT)
if(PALLACOR_UPDATE_PUBLIC_KEY_TEXT MATCHES "\\)pub\"")
  message(FATAL_ERROR "PALLACOR_UPDATE_PUBLIC_KEY_FILE is not a minisign public-key file")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PALLACOR_UPDATE_PUBLIC_KEY_FILE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_settings.h.in ${CMAKE_BINARY_DIR}/generated/update/build_settings.h
               @ONLY)
