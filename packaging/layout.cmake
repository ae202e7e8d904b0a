# Lays out the Windows product folder OUT from the built pieces (see CMakeLists.txt).
# Inputs: OUT, DEPLOY, STRIP, CORE_DIR, ASSETS_SOURCE, ASSETS_BUILD and, for the pieces that exist,
# KS_host, KS_engine, KS_module, KS_core (full paths of the built files).
cmake_minimum_required(VERSION 3.25)

set(stage "${OUT}.tmp")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/data/assets" "${stage}/core")

# The programs and libraries with every DLL and Qt plugin they import. The module is deployed
# from the top folder too, so its imports land beside the host; it is moved to its own folder
# afterwards. The core imports system libraries only and is laid out by itself below.
set(binaries)
foreach(role host engine module)
  if(DEFINED KS_${role})
    if(NOT EXISTS "${KS_${role}}")
      message(FATAL_ERROR "Windows package: ${KS_${role}} is missing")
    endif()
    list(APPEND binaries "${KS_${role}}")
  endif()
endforeach()
if(binaries)
  execute_process(COMMAND bash "${DEPLOY}" ${binaries} "${stage}"
    OUTPUT_FILE "${OUT}.deploy.log" ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Windows package: the deploy script failed (${rc}): ${err}")
  endif()
endif()

if(DEFINED KS_host)
  get_filename_component(name "${KS_host}" NAME)
  if(NOT name STREQUAL "Kestro.exe")
    message(FATAL_ERROR "Windows package: the host program is ${name}, not Kestro.exe")
  endif()
endif()
if(DEFINED KS_module)
  get_filename_component(name "${KS_module}" NAME)
  file(RENAME "${stage}/${name}" "${stage}/data/app.so")
endif()

# Debug information of the shipped binaries is not needed at run time (it is most of the size of
# the runtime and Qt DLLs). The core pair is left exactly as built: the module checks its digests.
if(STRIP)
  file(GLOB_RECURSE shipped "${stage}/*.dll" "${stage}/*.exe" "${stage}/*.so")
  foreach(f ${shipped})
    if(NOT f MATCHES "/core/[^/]*$")
      execute_process(COMMAND "${STRIP}" --strip-debug "${f}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Windows package: could not strip ${f}")
      endif()
    endif()
  endforeach()
endif()

# The engine accepts the ICU data file and ignores it.
file(TOUCH "${stage}/data/icudtl.dat")

foreach(dir "${ASSETS_SOURCE}" "${ASSETS_BUILD}")
  if(IS_DIRECTORY "${dir}")
    file(COPY "${dir}/" DESTINATION "${stage}/data/assets")
  endif()
endforeach()

# The shipped core pair: exactly the files whose digests the module was built with.
foreach(name kestro-core.exe ks_tun.dll)
  if(EXISTS "${CORE_DIR}/${name}")
    file(COPY "${CORE_DIR}/${name}" DESTINATION "${stage}/core")
  else()
    message(STATUS "Windows package: no core/${name} yet")
  endif()
endforeach()

# The rule sets the core ships with (the builder's fall-back when the data folder has none).
file(GLOB core_rules "${CORE_DIR}/rules/*.srs")
if(core_rules)
  file(COPY ${core_rules} DESTINATION "${stage}/core/rules")
elseif(EXISTS "${CORE_DIR}/kestro-core.exe")
  message(FATAL_ERROR "Windows package: the core is there but no rule sets in ${CORE_DIR}/rules")
else()
  message(STATUS "Windows package: no core/rules yet")
endif()

file(REMOVE_RECURSE "${OUT}")
file(RENAME "${stage}" "${OUT}")
file(GLOB_RECURSE files RELATIVE "${OUT}" "${OUT}/*")
list(LENGTH files count)
message(STATUS "Windows package: ${count} files in ${OUT}")
