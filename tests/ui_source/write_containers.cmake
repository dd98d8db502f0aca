# The containers the Windows dialog tests open (container_test.cpp), which
# the Windows test program cannot write: the partitions of the native tests'
# plans built by the native mkqnx4img, stored by the tools of the field into
# a folder of a non-ASCII name.
#   cmake -DMKQNX4IMG=... -DEWFACQUIRESTREAM=... -DQEMU_IMG=... -DOUT=dir -P write_containers.cmake
# Writes OUT/Fälle/disk.E01... (a compressed EWF set in 1 MiB segments of a
# disk of two slots, "first" and "second"), OUT/Fälle/noise.E01... (pattern
# bytes in 1 MiB segments, .E02 removed) and OUT/Fälle/part.FORMAT (one
# partition "FORMAT") for qcow2, vmdk and vhdx.
foreach(var MKQNX4IMG EWFACQUIRESTREAM QEMU_IMG OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
if(NOT EXISTS ${MKQNX4IMG})
  message(FATAL_ERROR "no native mkqnx4img at ${MKQNX4IMG}: build the default preset first")
endif()
file(REMOVE_RECURSE ${OUT})
set(held "${OUT}/Fälle")
file(MAKE_DIRECTORY ${held})

function(run_or_fail)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}${err}")
  endif()
endfunction()

# namedPartition(tag) of container_test.cpp; extra: mkqnx4img's options.
function(partition tag image)
  set(tree ${OUT}/trees/${tag})
  file(MAKE_DIRECTORY ${tree}/${tag}-a ${tree}/${tag}-b)
  file(WRITE ${tree}/${tag}.txt "in ${tag}\n")
  run_or_fail(${MKQNX4IMG} ${ARGN} ${tree} ${image})
endfunction()

# 3 MiB of pattern bytes, which do not compress: the set spans segments.
partition(first ${OUT}/first.img)
partition(second ${OUT}/second.img --pattern second.bin=3145728)
run_or_fail(${MKQNX4IMG} disk ${OUT}/disk.raw ${OUT}/first.img ${OUT}/second.img)
run_or_fail(/bin/sh -c "'${EWFACQUIRESTREAM}' -q -c deflate:best -S 1MiB -t '${held}/disk' < '${OUT}/disk.raw' > /dev/null")
if(NOT EXISTS ${held}/disk.E02)
  message(FATAL_ERROR "the set was expected to span segments")
endif()

# Noise in 1 MiB segments, the second removed.
run_or_fail(${MKQNX4IMG} pattern ${OUT}/noise.raw 3145728)
run_or_fail(/bin/sh -c "'${EWFACQUIRESTREAM}' -q -S 1MiB -t '${held}/noise' < '${OUT}/noise.raw' > /dev/null")
file(REMOVE ${held}/noise.E02)
if(NOT EXISTS ${held}/noise.E03)
  message(FATAL_ERROR "the noise was expected to span three segments")
endif()

foreach(format qcow2 vmdk vhdx)
  partition(${format} ${OUT}/${format}.img)
  run_or_fail(${QEMU_IMG} convert -f raw -O ${format} ${OUT}/${format}.img ${held}/part.${format})
endforeach()
message(STATUS "containers written in ${held}")
