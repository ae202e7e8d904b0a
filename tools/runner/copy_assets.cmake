# Copies the source assets folder (when there is one) into the build's data/assets.
if(IS_DIRECTORY "${SRC}")
  file(MAKE_DIRECTORY "${DST}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
