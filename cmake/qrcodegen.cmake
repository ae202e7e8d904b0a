# kestro_link_qrcodegen(target): the QR encoder, from the Windows SDK's CMake package or else the
# system library.
function(kestro_link_qrcodegen target)
  find_package(qrcodegencpp QUIET)
  if(TARGET qrcodegen::qrcodegencpp)
    target_link_libraries(${target} PUBLIC qrcodegen::qrcodegencpp)
  else()
    find_library(KS_QRCODEGEN_LIB qrcodegencpp REQUIRED)
    find_path(KS_QRCODEGEN_INCLUDE qrcodegen/qrcodegen.hpp REQUIRED)
    target_include_directories(${target} PUBLIC ${KS_QRCODEGEN_INCLUDE})
    target_link_libraries(${target} PUBLIC ${KS_QRCODEGEN_LIB})
  endif()
endfunction()
