# Whether PROGRAM's symbols (through NM) name the test hooks: WANT is
# "present" or "absent". A program without symbols proves nothing and fails.
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "${NM} cannot list the symbols of ${PROGRAM}: ${errors}")
endif()
string(FIND "${symbols}" "testhooks::" at)
if(WANT STREQUAL "absent" AND NOT at EQUAL -1)
  string(REGEX MATCH "[^\n]*testhooks::[^\n]*" line "${symbols}")
  message(FATAL_ERROR "${PROGRAM} holds test hooks: ${line}")
elseif(WANT STREQUAL "present" AND at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} holds no test hooks")
endif()
