# Run by `cmake --install` after the plug-ins have written their manifests:
# brindle-view's desktop entry, its MimeType= every type a manifest claims
# (pictures and executables alike), so that the file managers offer it in
# "Open With" for them. The entry names no default: which application opens
# a type is the desktop's and the user's choice.
#
# Expects MANIFEST_DIR and ENTRY_DIR (both with DESTDIR applied) and
# TEMPLATE (brindle-view.desktop.in); with VIEW_EXE, only when that is
# installed. The entry is added to the install
# manifest, so it is listed and removed with everything else.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ManifestClaims.cmake")
if(DEFINED VIEW_EXE AND NOT EXISTS "${VIEW_EXE}")
  return()  # the window was not built (a build of some targets only)
endif()
file(GLOB manifests "${MANIFEST_DIR}/*.toml")
list(SORT manifests)
set(all_types "")
foreach(manifest IN LISTS manifests)
  file(READ "${manifest}" text)
  brindle_manifest_claims("${text}" id extensions types)
  list(APPEND all_types ${types})
endforeach()
list(REMOVE_DUPLICATES all_types)
if(NOT all_types)
  message(FATAL_ERROR "no manifest in ${MANIFEST_DIR} claims a MIME type")
endif()
list(JOIN all_types ";" MIME_TYPES)
set(MIME_TYPES "${MIME_TYPES};")
set(entry "${ENTRY_DIR}/brindle-view.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
