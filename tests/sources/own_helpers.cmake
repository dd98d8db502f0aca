# Whether PROGRAM (through NM) holds each container library's helpers as its
# own: libyal's shared helpers (libcerror, libcdata, libuna ...) defined
# only as local symbols, and each library's API defined in the program, not
# taken from a shared library where another library's helpers would answer.
# PREFIX: what the platform puts before C names ("_" on 32-bit Windows).
if(NOT DEFINED PREFIX)
  set(PREFIX "")
endif()
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "${NM} cannot list the symbols of ${PROGRAM}: ${errors}")
endif()
set(helpers cerror cthreads cdata clocale cnotify csplit una cfile cpath fcache fdata fvalue
            fguid hmac caes)
foreach(helper ${helpers})
  string(REGEX MATCH "\n[0-9a-f ]+ [A-Z] ${PREFIX}lib${helper}_[^\n]*" global "\n${symbols}")
  if(NOT global STREQUAL "")
    string(STRIP "${global}" global)
    message(FATAL_ERROR "${PROGRAM} has a shared helper as a global name: ${global}")
  endif()
endforeach()
foreach(api libewf_handle_open libsmraw_handle_open libvmdk_handle_open libvhdi_file_open
            libqcow_file_open)
  string(REGEX MATCH "\n[0-9a-f]+ T ${PREFIX}${api}\n" defined "\n${symbols}\n")
  if(defined STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} does not define ${api} itself")
  endif()
endforeach()
