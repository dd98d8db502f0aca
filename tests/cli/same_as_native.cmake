# Runs one command line through the native tarnwick-cli and through the
# Windows one under Wine, and fails unless both print the same bytes on
# standard output and on standard error, and end with the same status.
#   cmake -DNATIVE=... -DWINDOWS=... -DEMULATOR=... -DARGS=a|b|c -DOUT=dir -P same_as_native.cmake
foreach(var NATIVE WINDOWS EMULATOR ARGS OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
if(NOT EXISTS ${NATIVE})
  message(FATAL_ERROR "no native tarnwick-cli at ${NATIVE}: build the default preset first")
endif()
# "|" stands for the list separator, which the test's command line cannot carry.
string(REPLACE "|" ";" args "${ARGS}")
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${NATIVE} ${args} OUTPUT_FILE ${OUT}/native.out ERROR_FILE ${OUT}/native.err
                RESULT_VARIABLE native_status)
execute_process(COMMAND ${EMULATOR} ${WINDOWS} ${args} OUTPUT_FILE ${OUT}/windows.out
                ERROR_FILE ${OUT}/windows.err RESULT_VARIABLE windows_status)
file(SIZE ${OUT}/native.out out_size)
file(SIZE ${OUT}/native.err err_size)
if(out_size EQUAL 0 AND err_size EQUAL 0)
  message(FATAL_ERROR "the native run printed nothing")
endif()
foreach(stream out err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/native.${stream}
                          ${OUT}/windows.${stream} RESULT_VARIABLE differ)
  if(differ)
    file(READ ${OUT}/native.err native_err)
    file(READ ${OUT}/windows.err windows_err)
    message(FATAL_ERROR "std${stream} differs: see ${OUT}/native.${stream} and "
                        "${OUT}/windows.${stream}\nnative stderr: ${native_err}\n"
                        "Windows stderr: ${windows_err}")
  endif()
endforeach()
if(NOT native_status STREQUAL windows_status)
  message(FATAL_ERROR "status ${native_status} natively, ${windows_status} under Wine")
endif()
message(STATUS "${out_size} + ${err_size} bytes and status ${native_status}, the same on both")
