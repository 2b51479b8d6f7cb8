# Sourced by the build scripts: sets `hardening_args`, the CMake options that
# build with Debian's default flags and every hardening feature (PIE, stack
# protector, _FORTIFY_SOURCE, RELRO with immediate binding), as the package
# is built. They are given at every configure, so a build folder made before
# takes them up too. CMake reads no CPPFLAGS: the preprocessor's flags go into
# the compilers' own.
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
hardening_args=(
  "-DCMAKE_C_FLAGS=$(flag CFLAGS) $(flag CPPFLAGS)"
  "-DCMAKE_CXX_FLAGS=$(flag CXXFLAGS) $(flag CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(flag LDFLAGS)"
  "-DCMAKE_SHARED_LINKER_FLAGS=$(flag LDFLAGS)"
)
unset -f flag
