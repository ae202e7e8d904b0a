# Windows only: "Kestro.exe", and for the Wine smoke test the stand-in engine and the smoke driver.

set(KS_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
configure_file(${KS_RESOURCE_DIR}/kestro.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kestro.rc @ONLY)

set(KS_WIN32_DEFINES UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)
# One self-contained executable: no compiler runtime DLLs beside it.
set(KS_STATIC_RUNTIME -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

# The stand-in engine: same exports as "kestro_engine.dll", a plain child window, scripted by the
# environment. Built into its own folder so it never sits beside a real engine.
add_library(kestro_standin_engine SHARED tests/standin_engine/standin_engine.cpp)
target_include_directories(kestro_standin_engine PRIVATE ${CMAKE_SOURCE_DIR}/engine/include)
target_link_libraries(kestro_standin_engine PRIVATE kestro_common user32 gdi32)
target_compile_definitions(kestro_standin_engine PRIVATE ${KS_WIN32_DEFINES})
target_link_options(kestro_standin_engine PRIVATE ${KS_STATIC_RUNTIME})
set_target_properties(kestro_standin_engine PROPERTIES
  OUTPUT_NAME kestro_engine PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin)

# The host links against the engine's C API only: the real adapter when this build has it, the
# stand-in otherwise (both are "kestro_engine.dll" with the same exports).
if(TARGET kestro_engine)
  set(KS_ENGINE_LINK kestro_engine)
else()
  set(KS_ENGINE_LINK kestro_standin_engine)
endif()

add_executable(kestro_host WIN32
  main_windows.cpp win32_window.cpp win32_window.h host_window.cpp host_window.h
  ${CMAKE_CURRENT_BINARY_DIR}/kestro.rc)
target_include_directories(kestro_host PRIVATE ${CMAKE_SOURCE_DIR}/engine/include ${KS_RESOURCE_DIR})
target_compile_definitions(kestro_host PRIVATE ${KS_WIN32_DEFINES})
target_link_libraries(kestro_host PRIVATE kestro_host_policy ${KS_ENGINE_LINK}
  user32 gdi32 shell32 ole32 advapi32 dwmapi)
target_link_options(kestro_host PRIVATE -municode ${KS_STATIC_RUNTIME})
set_target_properties(kestro_host PROPERTIES OUTPUT_NAME Kestro RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kestro.rc PROPERTIES
  OBJECT_DEPENDS "${KS_RESOURCE_DIR}/kestro.ico;${KS_RESOURCE_DIR}/kestro.manifest")

# Plain Win32: no Qt code generation, also in the full Windows build.
set_target_properties(kestro_host kestro_standin_engine PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

# The smoke driver that runs under Wine (tests/host/wine_smoke.sh).
add_executable(host_smoke ${CMAKE_SOURCE_DIR}/tests/host/wine/host_smoke.cpp)
target_compile_definitions(host_smoke PRIVATE ${KS_WIN32_DEFINES})
target_link_libraries(host_smoke PRIVATE user32 shell32 ole32 version)
target_link_options(host_smoke PRIVATE -municode ${KS_STATIC_RUNTIME})
set_target_properties(host_smoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin AUTOMOC OFF)
