// The tool, the protocol's test viewer and the bundled samples that the
// end-to-end tests run them on, as the build names them: a 1024 × 768
// 16-bit elevation GeoTIFF with a no-data border, a 1200 × 800 HEIC photo
// and an ELF executable.
#pragma once

#include <filesystem>
#include <string>

namespace brindle::host::testing {

inline const std::string TOOL = BRINDLE_PREVIEW_EXE;
inline const std::string TEST_VIEWER = PROTOCOL_TEST_VIEWER;
inline const std::filesystem::path SAMPLES = SAMPLES_DIR;
inline const std::filesystem::path ELEVATION = SAMPLES / "tiff-viewer-elevation.tif";
inline const std::filesystem::path PHOTO = SAMPLES / "heif-viewer-colour-wheel.heic";
inline const std::filesystem::path EXECUTABLE = SAMPLES / "exe-viewer-hello.elf";

}  // namespace brindle::host::testing
