# A build folder's release versions follow release.conf when it changes,
# and one set by hand stays: a folder configured under one release.conf and
# then another, with Release.cmake in a project of its own.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P release_follows_conf.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/cmake" "${WORK_DIR}/conf")
file(COPY "${SOURCE_DIR}/cmake/Release.cmake" DESTINATION "${WORK_DIR}/cmake")
file(WRITE "${WORK_DIR}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(t NONE)\n"
           "include(cmake/Release.cmake)\n")
cmake_host_system_information(RESULT id QUERY DISTRIB_ID)
cmake_host_system_information(RESULT version QUERY DISTRIB_VERSION_ID)
set(conf "${WORK_DIR}/scripts/deps/${id}-${version}/release.conf")

function(configure llvm kf expected)
  file(WRITE "${conf}" "LLVM_VERSION=${llvm}\nLLVM_TOOLS_VERSION=${llvm}\nKF_VERSION=${kf}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}" -B "${WORK_DIR}/build" ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "expected \"${expected}\" after release.conf LLVM ${llvm}, KF ${kf} ${ARGN}:\n${out}${err}")
  endif()
endfunction()

configure(14 5 "LLVM 14 \\(tools 14\\), KF5")
configure(19 5 "LLVM 19 \\(tools 19\\), KF5")
configure(19 5 "LLVM 19 \\(tools 19\\), KF6" -DBRINDLE_KF_VERSION=6)
configure(20 7 "LLVM 20 \\(tools 20\\), KF6")
file(REMOVE_RECURSE "${WORK_DIR}")
