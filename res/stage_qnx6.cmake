# cmake -DSOURCE=res/sample-qnx6 -DTREE=<dir> -DMKQNX4IMG=<tool> -DMTIME=<seconds> -P stage_qnx6.cmake
#
# The QNX6 sample's folder as it is (modes and symbolic links kept), every
# entry at one fixed time, so the image does not depend on the checkout.
foreach(var SOURCE TREE MKQNX4IMG MTIME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_qnx6.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE})
file(COPY ${SOURCE}/ DESTINATION ${TREE})
execute_process(COMMAND ${MKQNX4IMG} stamp ${MTIME} ${TREE} COMMAND_ERROR_IS_FATAL ANY)
