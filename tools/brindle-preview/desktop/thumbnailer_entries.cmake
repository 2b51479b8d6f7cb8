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
# Expects MANIFEST_DIR, ENTRY_DIR (both with DESTDIR applied) and TOOL (as
# it will be run, without DESTDIR). The entries are added to the install
# manifest, so they are listed and removed with everything else.
file(GLOB manifests "${MANIFEST_DIR}/*.toml")
list(SORT manifests)
foreach(manifest IN LISTS manifests)
  file(READ "${manifest}" text)
  if(NOT text MATCHES "(^|\n)id = \"([^\"\n]+)\"")
    continue()
  endif()
  set(id "${CMAKE_MATCH_2}")
  # The list may span lines: mime = [ "a", "b", ]
  if(NOT text MATCHES "(^|\n)mime = \\[([^]]*)\\]")
    continue()
  endif()
  string(REGEX MATCHALL "\"[^\"]*\"" quoted "${CMAKE_MATCH_2}")
  set(types "")
  foreach(q IN LISTS quoted)
    string(REPLACE "\"" "" type "${q}")
    if(type MATCHES "^image/")
      string(APPEND types "${type};")
    endif()
  endforeach()
  if(types STREQUAL "")
    continue()
  endif()
  set(entry "${ENTRY_DIR}/brindle-${id}.thumbnailer")
  message(STATUS "Installing: ${entry}")
  file(WRITE "${entry}" "[Thumbnailer Entry]\nTryExec=${TOOL}\nExec=${TOOL} --thumbnail %s %u %o\nMimeType=${types}\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
endforeach()
