# Compresses one file for the packages, by `cmake -P` so that any generator
# runs it: gzip -9 -n, whose header holds no file name and no time, so the
# same file gives the same bytes (lintian looks). A failed run leaves no
# output for the next build to take as done.
#   cmake -DGZIP_PROGRAM=<gzip> -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip.cmake
execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${GZIP_PROGRAM} could not compress ${INPUT}: ${status}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
