# The versions the build takes from the Debian release it runs on: the one
# place where a version is written is that release's
# scripts/deps/<ID>-<VERSION_ID>/release.conf (debian-12, debian-13), which
# the package lists and the Debian packaging read too. Each comes here as a
# cache variable, so a build can be pointed at another version by hand
# (-DBRINDLE_LLVM_VERSION=...); one not set by hand follows release.conf:
#   BRINDLE_LLVM_VERSION        LLVM whose demangler exe-viewer links, and
#                               whose readobj, nm and objdump its tests run
#   BRINDLE_LLVM_TOOLS_VERSION  LLVM whose clang, ld64.lld, llvm-lipo and
#                               llvm-objdump make universal Mach-O test files
#   BRINDLE_KF_VERSION          KDE Frameworks of the KIO plug-in (5 or 6)
# Sources and tests get them, and the tool names made from them, as compile
# definitions; none writes a version of its own.
cmake_host_system_information(RESULT brindle_os_id QUERY DISTRIB_ID)
cmake_host_system_information(RESULT brindle_os_version QUERY DISTRIB_VERSION_ID)
set(BRINDLE_RELEASE "${brindle_os_id}-${brindle_os_version}")
set(release_conf "${PROJECT_SOURCE_DIR}/scripts/deps/${BRINDLE_RELEASE}/release.conf")
if(EXISTS "${release_conf}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${release_conf}")
  file(STRINGS "${release_conf}" release_settings REGEX "^[A-Z_]+=")
  foreach(setting IN LISTS release_settings)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${setting}")
    set(release_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
endif()

# A value that came from release.conf follows it when the file changes (the
# build folder reconfigures then); one set by hand stays.
foreach(name LLVM_VERSION LLVM_TOOLS_VERSION KF_VERSION)
  if(NOT DEFINED CACHE{BRINDLE_${name}} OR "${BRINDLE_${name}}" STREQUAL "${BRINDLE_${name}_FROM_RELEASE}")
    set(BRINDLE_${name} "${release_${name}}" CACHE STRING "${name} of ${release_conf}, unless set here" FORCE)
  endif()
  set(BRINDLE_${name}_FROM_RELEASE "${release_${name}}" CACHE INTERNAL "")
  if(BRINDLE_${name} STREQUAL "")
    message(FATAL_ERROR "No ${name} for ${BRINDLE_RELEASE}: ${release_conf} is missing or lacks it; "
                        "give -DBRINDLE_${name}=...")
  endif()
endforeach()
message(STATUS "${BRINDLE_RELEASE}: LLVM ${BRINDLE_LLVM_VERSION} (tools ${BRINDLE_LLVM_TOOLS_VERSION}), KF${BRINDLE_KF_VERSION}")
