# Included after project() in the Windows cross-build (CMAKE_PROJECT_INCLUDE of the "windows"
# preset). Provides what the SDK does not ship and settles the options of that build.

if(NOT (MINGW OR WIN32))
  return()
endif()

# nlohmann_json is header-only: use the Debian package's headers through a build-tree include
# folder, so the host's /usr/include never lands on the mingw include path.
find_package(nlohmann_json 3.11 QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_ks_json_src "${KESTRO_NLOHMANN_INCLUDE_DIR}")
  if(NOT _ks_json_src)
    set(_ks_json_src /usr/include/nlohmann)
  endif()
  if(NOT EXISTS "${_ks_json_src}/json.hpp")
    message(FATAL_ERROR "nlohmann/json.hpp not found in ${_ks_json_src}: install nlohmann-json3-dev")
  endif()
  set(_ks_json_dst "${CMAKE_BINARY_DIR}/host-headers/include/nlohmann")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/host-headers/include")
  file(COPY "${_ks_json_src}/" DESTINATION "${_ks_json_dst}")
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/host-headers/include")
  set(nlohmann_json_FOUND TRUE)
  message(STATUS "nlohmann_json: headers from ${_ks_json_src}")
endif()
