foreach(n ${NAMES})
  file(REMOVE ${STUBBIN}/${n})
  file(CREATE_LINK ${TARGET} ${STUBBIN}/${n} SYMBOLIC)
endforeach()
