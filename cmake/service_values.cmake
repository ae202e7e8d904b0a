# The service client's built-in values. A release is built with the service's real address and
# the pin of its certificate; a configure without them stops here instead of shipping a client
# that trusts nothing (an all-zero pin) or talks to the wrong address. The development and test
# presets pass the local test service's values.
#
# Also runs on its own (tests): cmake -DKESTRO_API_BASES=... -DKESTRO_API_PIN=... -P service_values.cmake

function(kestro_check_service_values bases pin)
  if(NOT bases MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR
      "KESTRO_API_BASES must be the service's one built-in address, https://host or https://host:port "
      "(got '${bases}'). Pass -DKESTRO_API_BASES=https://<service host>, or configure with a preset.")
  endif()
  string(TOUPPER "${pin}" upper)
  if(NOT upper MATCHES "^[0-9A-F]+$" OR NOT upper MATCHES "^................................................................$")
    message(FATAL_ERROR
      "KESTRO_API_PIN must be the SHA-256 of the service's leaf certificate (DER), 64 hexadecimal digits "
      "(got '${pin}'). Pass -DKESTRO_API_PIN=<sha256>, or configure with a preset.")
  endif()
  if(upper MATCHES "^0+$")
    message(FATAL_ERROR
      "KESTRO_API_PIN is all zeros: a release needs the real pin of the service's certificate. "
      "Pass -DKESTRO_API_PIN=<sha256>, or configure with a preset.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kestro_check_service_values("${KESTRO_API_BASES}" "${KESTRO_API_PIN}")
endif()
