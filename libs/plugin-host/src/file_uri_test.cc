#include "plugin_host/file_uri.h"

#include <gtest/gtest.h>

namespace brindle::host {
namespace {

// Each case gives an input and the path it must become.
TEST(LocalPath, FileUrisAndPaths) {
  struct Case {
    const char* input;
    const char* path;
  } cases[] = {
      // As GNOME's factory passes it from its sandbox.
      {"file:///tmp/gnome-desktop-file-to-thumbnail.tif", "/tmp/gnome-desktop-file-to-thumbnail.tif"},
      {"file://localhost/srv/a.heic", "/srv/a.heic"},
      {"FILE://LocalHost/srv/a.heic", "/srv/a.heic"},
      {"file:///home/ana/Maps%20and%20plans/%C3%A9t%C3%A9%2350%25.tif", "/home/ana/Maps and plans/été#50%.tif"},
      {"file:///a%2fb.tif", "/a/b.tif"},
      {"file:///x%3Fy.tif", "/x?y.tif"},
      // Paths, absolute or relative, even odd-looking ones, are paths.
      {"/data/scene.tif", "/data/scene.tif"},
      {"scene.tif", "scene.tif"},
      {"a:b.tif", "a:b.tif"},
      {"file:scene.tif", "file:scene.tif"},
      {"100%.tif", "100%.tif"},
  };
  // ASSERT stops at the first case that is refused, since *path below needs a value.
  for (const auto& c : cases) {
    auto path = local_path(c.input);
    ASSERT_TRUE(path) << c.input << ": " << path.error();
    EXPECT_EQ(*path, c.path) << c.input;
  }
}

// Each case gives an input and the exact error message expected for it.
TEST(LocalPath, RefusesWhatIsNotALocalFile) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"sftp://host/a.tif", "only local files can be read: sftp://host/a.tif"},
      {"https://example.org/a.heic", "only local files can be read: https://example.org/a.heic"},
      {"file://fileserver/a.tif", "not a local file URI: file://fileserver/a.tif"},
      {"file://", "not a local file URI: file://"},
      {"file:///a%2.tif", "not a local file URI: file:///a%2.tif"},
      {"file:///a%zz.tif", "not a local file URI: file:///a%zz.tif"},
      {"file:///a%00.tif", "not a local file URI: file:///a%00.tif"},
      {"file:///a.tif%", "not a local file URI: file:///a.tif%"},
      {"file:///a.tif?x=1", "not a local file URI: file:///a.tif?x=1"},
      {"file:///a.tif#page", "not a local file URI: file:///a.tif#page"},
  };
  for (const auto& c : cases) {
    auto path = local_path(c.input);
    // gtest builds the streamed message only when the assertion fails, that is, when a path came
    // back, so *path is read only when it holds one.
    ASSERT_FALSE(path) << c.input << " gave " << *path;
    EXPECT_EQ(path.error(), c.error);
  }
}

}  // namespace
}  // namespace brindle::host
