# The Debian package, built by `cpack -G DEB` from the install rules: the
# plug-ins with their manifests under /usr/lib/brindle/plugins, the host tool
# in /usr/bin and the thumbnailer entries in /usr/share/thumbnailers.
#
# Dependencies are computed from the binaries by dpkg-shlibdeps. libheif is
# only a recommendation: heif-viewer loads it at run time and answers with
# an installation notice when it (or its HEVC decoder) is missing. On
# Debian 12 libheif1 brings the libde265 decoder along; later releases ship
# it as libheif-plugin-libde265.
set(CPACK_PACKAGE_NAME "brindle-viewer-plugins")
set(CPACK_PACKAGE_VERSION "1.0.0")
set(CPACK_PACKAGE_CONTACT "Brindle viewer plug-ins developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TIFF/GeoTIFF, HEIC/HEIF and executable viewers for Brindle, and a thumbnailer")
set(CPACK_PACKAGE_DESCRIPTION
  "Viewer plug-ins of the Brindle file manager (tiff-viewer, heif-viewer,
exe-viewer) and the brindle-preview host tool, which also serves as a
freedesktop thumbnailer for TIFF, GeoTIFF and HEIC/HEIF in GNOME Files,
Nemo, Caja and Thunar: 16-bit and floating-point rasters with no-data,
large tiled TIFFs with overviews and HEIC photos get real thumbnails.")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libheif1, libheif-plugin-libde265 | libde265-0")
# The KIO thumbnail plug-in (install component kde) is left out: it would
# make every user of the package install Qt and KDE Frameworks.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
