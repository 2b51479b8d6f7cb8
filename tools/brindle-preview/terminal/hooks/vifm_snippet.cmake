# Run by `cmake --install` after the plug-ins have written their manifests:
# the vifm snippet (vifmrc.in) with the files each plug-in claims, as vifm's
# patterns: the extensions ({*.tif,*.tiff,...}) and the MIME types
# (<image/tiff>,...), which vifm compares with what libmagic says of a file.
# The plug-ins that claim image types give pictures (@PICTURE_FILES@), the
# others text (@REPORT_FILES@). libmagic names some executables by types of
# its own, added beside the one they are kinds of.
#
# Expects MANIFEST_DIR (with DESTDIR applied), TEMPLATE and OUTPUT.
include("${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/ManifestClaims.cmake")
set(LIBMAGIC_ALIASES_application/x-executable "application/x-pie-executable;application/x-sharedlib")

# vifm's pattern for `extensions` and `types`.
function(vifm_patterns extensions types out_var)
  set(globs "")
  foreach(extension IN LISTS extensions)
    list(APPEND globs "*.${extension}")
  endforeach()
  list(JOIN globs "," globs)
  set(pattern "{${globs}}")
  foreach(type IN LISTS types)
    string(APPEND pattern ",<${type}>")
    foreach(alias IN LISTS LIBMAGIC_ALIASES_${type})
      string(APPEND pattern ",<${alias}>")
    endforeach()
  endforeach()
  set(${out_var} "${pattern}" PARENT_SCOPE)
endfunction()

set(picture_extensions "")
set(picture_types "")
set(report_extensions "")
set(report_types "")
file(GLOB manifests "${MANIFEST_DIR}/*.toml")
list(SORT manifests)
foreach(manifest IN LISTS manifests)
  file(READ "${manifest}" text)
  brindle_manifest_claims("${text}" id extensions types)
  brindle_image_types("${text}" image_id image_types)
  if(image_types)
    list(APPEND picture_extensions ${extensions})
    list(APPEND picture_types ${types})
  else()
    list(APPEND report_extensions ${extensions})
    list(APPEND report_types ${types})
  endif()
endforeach()
if(NOT picture_extensions OR NOT report_extensions)
  message(FATAL_ERROR "vifm snippet: no manifests with pictures and reports in ${MANIFEST_DIR}")
endif()
vifm_patterns("${picture_extensions}" "${picture_types}" PICTURE_FILES)
vifm_patterns("${report_extensions}" "${report_types}" REPORT_FILES)
message(STATUS "Installing: ${OUTPUT}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${OUTPUT}")
