# Builds the embedded interface assets twice: the second build, with no
# input changed since the first, must not embed them again.
#   cmake -DNINJA=<ninja> -DBUILD=<build folder> -DTARGET=<target> -P no_op_build.cmake
foreach(round first second)
  execute_process(COMMAND ${NINJA} -C ${BUILD} ${TARGET}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${round} build of ${TARGET} failed (${rc}):\n${out}${err}")
  endif()
endforeach()
if(out MATCHES "Embedding " OR out MATCHES "Building the web interface")
  message(FATAL_ERROR "a build with no changed input embedded the assets again:\n${out}${err}")
endif()
