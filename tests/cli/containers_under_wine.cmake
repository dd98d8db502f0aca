# The sample disk stored in a container by the tool that writes it in the
# field (run here, on the build's side), then read by the Windows
# tarnwick-cli under Wine: each QNX4 partition lists and copies out exactly
# as the native tarnwick-cli has them from the raw disk. For EWF, info
# --verify passes as written and fails at the changed chunk after one byte
# of its data changes.
#   cmake -DNATIVE=... -DWINDOWS=... -DEMULATOR=... -DDISK=... -DFORMAT=...
#         -DEWFACQUIRESTREAM=... -DQEMU_IMG=... -DSPLIT=... -DOUT=dir -P containers_under_wine.cmake
# FORMAT: ewf (compressed, 1 MiB segments), split, vmdk, vpc, vhdx or qcow2.
foreach(var NATIVE WINDOWS EMULATOR DISK FORMAT EWFACQUIRESTREAM QEMU_IMG SPLIT OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
if(NOT EXISTS ${NATIVE})
  message(FATAL_ERROR "no native tarnwick-cli at ${NATIVE}: build the default preset first")
endif()
file(REMOVE_RECURSE ${OUT})
# The container in a folder of a non-ASCII name: it reaches Windows and the
# libraries whole.
set(held "${OUT}/Fälle")
file(MAKE_DIRECTORY ${held})

function(run_or_fail)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}${err}")
  endif()
endfunction()

# The container, written as the native tests write it.
if(FORMAT STREQUAL "ewf")
  # The sample alone fits one segment of 1 MiB: the disk is the sample with
  # 3 MiB that do not compress after it (gzip's output, the same every
  # run), where no partition table entry points.
  set(disk ${OUT}/disk.raw)
  file(COPY_FILE ${DISK} ${disk})
  run_or_fail(/bin/sh -c "seq 1 1500000 | gzip -n -1 | head -c 3145728 >> '${disk}'")
  run_or_fail(/bin/sh -c "'${EWFACQUIRESTREAM}' -q -c deflate:best -S 1MiB -t '${held}/case' < '${disk}' > /dev/null")
  set(container ${held}/case.E01)
  if(NOT EXISTS ${held}/case.E02)
    message(FATAL_ERROR "the set was expected to span segments")
  endif()
elseif(FORMAT STREQUAL "split")
  set(disk ${DISK})
  run_or_fail(${SPLIT} -b 16384 -d -a 3 --numeric-suffixes=1 ${DISK} ${held}/disk.)
  set(container ${held}/disk.001)
else()
  set(disk ${DISK})
  set(container ${held}/disk.${FORMAT})
  run_or_fail(${QEMU_IMG} convert -f raw -O ${FORMAT} ${DISK} ${container})
endif()

# One command on both sides: the same output and status.
function(compare label native_args windows_args)
  execute_process(COMMAND ${NATIVE} ${native_args} OUTPUT_VARIABLE native_out
                  ERROR_VARIABLE native_err RESULT_VARIABLE native_status)
  execute_process(COMMAND ${EMULATOR} ${WINDOWS} ${windows_args} OUTPUT_VARIABLE windows_out
                  ERROR_VARIABLE windows_err RESULT_VARIABLE windows_status)
  if(NOT native_status EQUAL 0 OR native_out STREQUAL "")
    message(FATAL_ERROR "${label}: the native run failed (${native_status}): ${native_err}")
  endif()
  if(NOT windows_out STREQUAL native_out OR NOT windows_status EQUAL native_status)
    file(WRITE ${OUT}/${label}.native ${native_out})
    file(WRITE ${OUT}/${label}.windows ${windows_out})
    message(FATAL_ERROR "${label}: under Wine status ${windows_status} and the output in "
                        "${OUT}/${label}.windows, natively from the raw disk status "
                        "${native_status} and ${OUT}/${label}.native\n${windows_err}")
  endif()
endfunction()

foreach(slot 0 1)
  compare(ls_${slot} "--drive;0=${disk};ls;-lR;0:${slot}"
          "--drive;0=${container};ls;-lR;0:${slot}")
  # The copies: the same names, and each file the same bytes.
  set(raw_tree ${OUT}/raw${slot})
  set(win_tree ${OUT}/win${slot})
  run_or_fail(${NATIVE} --drive 0=${disk} get -r 0:${slot} / ${raw_tree})
  # Windows makes no symbolic links: those alone may fail there.
  execute_process(COMMAND ${EMULATOR} ${WINDOWS} --drive 0=${container} get -r 0:${slot} /
                          ${win_tree} RESULT_VARIABLE status ERROR_VARIABLE err)
  string(REGEX REPLACE "tarnwick-cli: cannot make the link '[^\n]*':\n? *symbolic links are not made on Windows\n" "" other "${err}")
  if(NOT other STREQUAL "" OR (NOT status EQUAL 0 AND err STREQUAL ""))
    message(FATAL_ERROR "get -r 0:${slot} under Wine: status ${status}\n${err}")
  endif()
  file(GLOB_RECURSE raw_all RELATIVE ${raw_tree} LIST_DIRECTORIES true ${raw_tree}/*)
  set(raw_names)
  foreach(name ${raw_all})
    if(NOT IS_SYMLINK ${raw_tree}/${name})
      list(APPEND raw_names ${name})
    endif()
  endforeach()
  file(GLOB_RECURSE win_names RELATIVE ${win_tree} LIST_DIRECTORIES true ${win_tree}/*)
  list(SORT raw_names)
  list(SORT win_names)
  if(NOT raw_names STREQUAL win_names OR raw_names STREQUAL "")
    message(FATAL_ERROR "slot ${slot}: copied out under Wine\n${win_names}\nfrom the raw disk\n"
                        "${raw_names}")
  endif()
  foreach(name ${raw_names})
    if(NOT IS_DIRECTORY ${raw_tree}/${name})
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${raw_tree}/${name}
                              ${win_tree}/${name} RESULT_VARIABLE differ)
      if(differ)
        message(FATAL_ERROR "slot ${slot}: '${name}' differs from the raw disk's")
      endif()
    endif()
  endforeach()
endforeach()

if(FORMAT STREQUAL "ewf")
  execute_process(COMMAND ${EMULATOR} ${WINDOWS} info --verify ${container}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\\(matches\\)\nverified\n")
    message(FATAL_ERROR "info --verify as written: status ${status}\n${out}${err}")
  endif()
  # One byte of the first chunk's data changed, past its deflate header: the
  # data of the first "sectors" section starts after its 76-byte descriptor.
  file(READ ${container} head LIMIT 65536 HEX)
  string(FIND "${head}" "736563746f7273000000" at) # "sectors" and zeros
  if(at LESS 0)
    message(FATAL_ERROR "no sectors section in ${container}")
  endif()
  math(EXPR byte "${at} / 2 + 76 + 8")
  file(READ ${container} old OFFSET ${byte} LIMIT 1 HEX)
  if(old STREQUAL "5a")
    set(new "\\245")
  else()
    set(new "\\132")
  endif()
  run_or_fail(/bin/sh -c "printf '${new}' | dd of='${container}' bs=1 seek=${byte} conv=notrunc status=none")
  execute_process(COMMAND ${EMULATOR} ${WINDOWS} info --verify ${container}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 1 OR NOT out STREQUAL "mismatch at byte 0\n")
    message(FATAL_ERROR "info --verify after a byte changed: status ${status}\n${out}${err}")
  endif()
endif()
message(STATUS "${FORMAT}: read under Wine as the raw disk natively")
