# cmake -DSOURCE=res/sample -DTREE=<dir> -DMKQNX4IMG=<tool> -DMTIME=<seconds> -P stage_sample.cmake
#
# Lays out the sample's whole tree as a folder: res/sample/ plus what git
# cannot hold (a hard link, a binary file), every entry at one fixed time so
# the image does not depend on when the tree was checked out. The sample
# image is built from this folder, and a copy-out of the image must give it back.
foreach(var SOURCE TREE MKQNX4IMG MTIME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_sample.cmake needs -D${var}=...")
  endif()
endforeach()

# From scratch, so a file removed from res/sample/ leaves the tree too.
file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE})
# Keeps permissions and symbolic links as they are.
file(COPY ${SOURCE}/ DESTINATION ${TREE})
file(CREATE_LINK ${TREE}/usr/bin/calcheck ${TREE}/usr/bin/calibrate)
execute_process(COMMAND ${MKQNX4IMG} pattern ${TREE}/home/operator/spectrum.raw 6000
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MKQNX4IMG} stamp ${MTIME} ${TREE} COMMAND_ERROR_IS_FATAL ANY)
