#!/bin/sh
# Rebuilds the exe-viewer test fixtures with real toolchains, each format's
# from the sources in its testdata/src/ into its testdata/:
# gcc and clang (ELF for eight architectures, with lld), mingw-w64 (PE and
# big-object COFF), clang-14 with lld-link / ld64.lld (COFF, Mach-O), and
# clang-14 / clang-16 for 32- and 64-bit XCOFF. The outputs are committed;
# the tests only read them. Run from anywhere; needs:
#   gcc g++ clang-14 clang-16 lld-14 llvm-14 gcc-mingw-w64-x86-64
#   gcc-mingw-w64-i686 g++-mingw-w64-x86-64 python3 openjdk-17-jdk-headless
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# --- ELF ---------------------------------------------------------------
src=$here/elf/testdata/src out=$here/elf/testdata
g++ -O1 -fno-pie -no-pie -fcommon -o "$out/elf-x86_64-gcc-cxx" "$src/demo.cc" -Wl,--no-as-needed -lm
gcc -O1 -fPIC -shared -fcommon -o "$out/elf-x86_64-gcc.so" "$src/lib.c"
cp "$out/elf-x86_64-gcc.so" libstripped.so && strip --strip-all libstripped.so
mv libstripped.so "$out/elf-x86_64-stripped.so"
gcc -O1 -c -fcommon -o "$out/elf-x86_64-gcc.o" "$src/lib.c"
gcc -O1 -fPIC -shared -o "$out/elf-x86_64-ifunc.so" "$src/ifunc.c"
clang-14 -O1 -static -nostdlib -fuse-ld=lld -o "$out/elf-x86_64-static" "$src/start.c"
for t in i386-linux-gnu aarch64-linux-gnu armv7-linux-gnueabihf riscv64-linux-gnu \
         powerpc64le-linux-gnu powerpc-linux-gnu mips-linux-gnu mips64el-linux-gnuabi64; do
  clang-14 -target "$t" -O1 -fPIC -shared -nostdlib -fuse-ld=lld -Wl,-soname,libdemo.so \
    -o "$out/elf-$t.so" "$src/lib.c"
done
# lld 14 cannot link s390x: a relocatable object stands in for it.
clang-14 -target s390x-linux-gnu -O1 -c -o "$out/elf-s390x-linux-gnu.o" "$src/lib.c"
clang-14 -target x86_64-linux-gnu -O1 -fPIC -shared -nostdlib -fuse-ld=lld \
  -o "$out/elf-x86_64-clang.so" "$src/lib.c"
# Without section headers the dependencies come from the dynamic segment:
# a gcc executable and a 32-bit big-endian library that needs another.
llvm-objcopy-14 --strip-sections "$out/elf-x86_64-gcc-cxx" "$out/elf-x86_64-no-sections"
clang-14 -target powerpc-linux-gnu -O1 -fPIC -shared -nostdlib -fuse-ld=lld -Wl,-soname,libdemo.so \
  -o libdemo.so "$src/lib.c"
clang-14 -target powerpc-linux-gnu -O1 -fPIC -shared -nostdlib -fuse-ld=lld -Wl,-soname,libneeds.so \
  -o needs.so "$src/needs.c" libdemo.so
llvm-objcopy-14 --strip-sections needs.so "$out/elf-powerpc-no-sections.so"

# --- PE and COFF (mingw-w64) --------------------------------------------
src=$here/coff/testdata/src out=$here/coff/testdata
x86_64-w64-mingw32-g++ -O1 -shared -o "$out/pe-winlib.dll" "$src/winlib.cc" "$src/winlib.def" \
  -Wl,--out-implib,libwinlib.a -static-libgcc -static-libstdc++
x86_64-w64-mingw32-dlltool --input-def "$src/twin_a.def" --output-lib libtwin_a.a
x86_64-w64-mingw32-dlltool --input-def "$src/twin_b.def" --output-lib libtwin_b.a
x86_64-w64-mingw32-dlltool --input-def "$src/lowerk.def" --output-lib liblowerk.a
x86_64-w64-mingw32-gcc -O1 -o "$out/pe-winapp.exe" "$src/winapp.c" \
  libwinlib.a libtwin_a.a libtwin_b.a liblowerk.a -ladvapi32 -lkernel32
# bfd ld leaves the delay-import directory empty, so lld-link makes that one.
llvm-dlltool-14 -m i386:x86-64 -d "$src/delayed.def" -l delayed.lib
llvm-dlltool-14 -m i386:x86-64 -d "$src/kernel32.def" -l kernel32.lib
clang-14 -target x86_64-pc-windows-msvc -O1 -c -o delayapp.obj "$src/delayapp.c"
lld-link-14 /entry:mainCRTStartup /subsystem:console /nodefaultlib /out:"$out/pe-lld-delay.exe" \
  delayapp.obj delayed.lib kernel32.lib /delayload:delayed.dll
i686-w64-mingw32-gcc -O1 -s -DSYSTEM_ONLY -o "$out/pe32-winapp.exe" "$src/winapp.c" \
  -ladvapi32 -lkernel32
x86_64-w64-mingw32-gcc -O1 -c -Wa,-mbig-obj -o "$out/coff-bigobj.obj" "$src/coff.c"
for t in x86_64-pc-windows-msvc i686-pc-windows-msvc aarch64-pc-windows-msvc; do
  clang-14 -target "$t" -O1 -c -o "$out/coff-$t.obj" "$src/coff.c"
done

# --- Mach-O (clang + ld64.lld) ------------------------------------------
src=$here/macho/testdata/src out=$here/macho/testdata
for a in x86_64 arm64; do
  clang-14 -target $a-apple-macos11 -O1 -c -o "$out/macho-$a.o" "$src/macho.c"
done
clang-14 -target i386-apple-macos10.12 -O1 -c -o "$out/macho-i386.o" "$src/macho.c"
clang-14 -target x86_64-apple-macos11 -O1 -c -o dep.o "$src/machodep.c"
# A stand-in for libSystem: lazy binding needs dyld_stub_binder.
clang-14 -target x86_64-apple-macos11 -O1 -c -o sys.o "$src/libsystem_stub.c"
ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -dylib -install_name /usr/lib/libSystem.B.dylib \
  -o libSystem.dylib sys.o
ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -dylib -install_name /usr/lib/libweakdep.dylib \
  -o libweakdep.dylib dep.o
ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -dylib -install_name /usr/lib/libreexp.dylib \
  -o libreexp.dylib dep.o
ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -dylib -install_name /usr/lib/libmachodemo.dylib \
  -o "$out/macho-x86_64.dylib" "$out/macho-x86_64.o" -weak_library libweakdep.dylib \
  -reexport_library libreexp.dylib libSystem.dylib
llvm-lipo-14 -create "$out/macho-x86_64.o" "$out/macho-arm64.o" -output "$out/macho-fat.o"
# A Java class file starts with the universal magic too.
javac --release 8 -d . "$src/Hello.java"
mv Hello.class "$out/java-hello.class"
# Executables that start from an LC_UNIXTHREAD thread state instead of
# LC_MAIN. ld64.lld always writes LC_MAIN, so obj2yaml / yaml2obj put the
# thread state in its place; the 32-bit x86, ARM and PowerPC ones, which lld
# cannot link, are written as YAML.
for a in "x86_64 macos10.4 4 42 128" "arm64 macos11 6 68 256"; do
  set -- $a
  clang-14 -target $1-apple-$2 -O1 -c -o ut.o "$src/unixthread.c"
  ld64.lld-14 -arch $1 -platform_version macos ${2#macos} ${2#macos} -headerpad 0x400 -e _start -o ut ut.o
  obj2yaml-14 ut > ut.yaml
  python3 "$here/testing/put-unixthread.py" ut.yaml ut-thread.yaml $3 $4 $5 8
  yaml2obj-14 ut-thread.yaml -o "$out/macho-$1-unixthread"
done
for a in i386 arm ppc; do
  yaml2obj-14 "$src/unixthread-$a.yaml" -o "$out/macho-$a-unixthread"
done

# --- XCOFF --------------------------------------------------------------
src=$here/xcoff/testdata/src out=$here/xcoff/testdata
clang-14 -target powerpc-ibm-aix -fintegrated-as -O1 -c -o "$out/xcoff32.o" "$src/xcoff.c"
clang-16 -target powerpc64-ibm-aix -fintegrated-as -O1 -c -o "$out/xcoff64.o" "$src/xcoff.c"

ls -l "$here"/*/testdata | grep -v '^d'
