# Run by `cmake --install` (and so by the Debian package's build) after the
# plug-ins have written their manifests: one freedesktop .thumbnailer entry
# per plug-in that claims image MIME types, naming the installed host tool
# by its absolute path, so that GNOME Files, Nemo, Caja and Thunar (through
# tumbler) use it for those types:
#
#   [Thumbnailer Entry]
#   TryExec=/usr/bin/brindle-preview
#   Exec=/usr/bin/brindle-preview --thumbnail %s %u %o
#   MimeType=image/tiff;image/geotiff;
#
#   [X-Tumbler Settings]
#   Priority=4
#
# Tumbler ranks its thumbnailers by priority: its own pixbuf thumbnailer
# (2, from /etc/xdg/tumbler/tumbler.rc) claims image/tiff too and would
# outrank every .thumbnailer entry (0 by default); 4 is above every
# thumbnailer tumbler ships (the highest is 3). The other factories ignore
# the group.
#
# Expects MANIFEST_DIR, ENTRY_DIR (both with DESTDIR applied) and TOOL (as
# it will be run, without DESTDIR). The entries are added to the install
# manifest, so they are listed and removed with everything else.
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/ManifestClaims.cmake")
set(TUMBLER_PRIORITY 4)
file(GLOB manifests "${MANIFEST_DIR}/*.toml")
list(SORT manifests)
foreach(manifest IN LISTS manifests)
  file(READ "${manifest}" text)
  brindle_image_types("${text}" id types)
  if(NOT types)
    continue()
  endif()
  list(JOIN types ";" mime_types)
  set(entry "${ENTRY_DIR}/brindle-${id}.thumbnailer")
  message(STATUS "Installing: ${entry}")
  file(WRITE "${entry}" "[Thumbnailer Entry]\nTryExec=${TOOL}\nExec=${TOOL} --thumbnail %s %u %o\nMimeType=${mime_types};\n"
                       "\n[X-Tumbler Settings]\nPriority=${TUMBLER_PRIORITY}\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
endforeach()
