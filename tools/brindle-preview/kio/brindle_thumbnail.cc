// The KIO thumbnail plug-in: Dolphin, and every view built on KIO's
// PreviewJob, gets for the types our image plug-ins claim the same
// thumbnail as brindle-preview --thumbnail makes for the other desktops,
// through the same code (thumbnail.h): the plug-in that claims the file
// renders it, the level that best fits the requested box is shrunk to fit.
//
// KIO's thumbnail worker loads this module from the Qt plug-in folder's
// kf5/thumbcreator or kf6/thumbcreator (as built, kio/CMakeLists.txt) and
// calls create() once per file. The viewer plug-ins are found relative to
// this module, as installed (PLUGIN_DIR_FROM_MODULE).
// A file that cannot be thumbnailed gives a failed result and one warning
// in the "brindle.thumbnail" logging category; a thumbnail made is logged
// at debug level there.
#include <dlfcn.h>

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QImage>
#include <QLoggingCategory>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "plugin_host/box_preview.h"
#include "plugin_host/plugin_lookup.h"

namespace {

Q_LOGGING_CATEGORY(LOG, "brindle.thumbnail", QtInfoMsg)

// The viewer plug-ins' folder relative to this module's, as installed.
constexpr char PLUGIN_DIR_FROM_MODULE[] = BRINDLE_PLUGIN_DIR_FROM_MODULE;

// Where this module was loaded from.
std::filesystem::path module_dir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&module_dir), &info) == 0 || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

// The picture as a QImage of its own (straight-alpha RGBA, like the
// plug-ins' pixels), rows copied one by one since a QImage pads them.
QImage to_qimage(const brindle::host::Picture& picture) {
  QImage image(static_cast<int>(picture.width), static_cast<int>(picture.height), QImage::Format_RGBA8888);
  if (image.isNull()) return image;
  const auto rgba = picture.rgba();
  const std::size_t row_bytes = std::size_t{picture.width} * 4;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    std::memcpy(image.scanLine(static_cast<int>(y)), rgba.data() + y * row_bytes, row_bytes);
  return image;
}

}  // namespace

class BrindleThumbnail : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  BrindleThumbnail(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    using namespace brindle::host;
    const QString name = request.url().toDisplayString();
    // `kind` says why in a word (refused, damaged, timed out, ...), `why` in a line.
    const auto refuse = [&](const char* kind, const std::string& why) {
      qCWarning(LOG).noquote() << "cannot thumbnail" << name + ":" << QString::fromStdString(why) << "(" + QString(kind) + ")";
      return KIO::ThumbnailResult::fail();
    };
    if (!request.url().isLocalFile()) return refuse("bad input", "not a local file");
    const std::string path = request.url().toLocalFile().toStdString();
    const auto dir = (module_dir() / PLUGIN_DIR_FROM_MODULE).lexically_normal();
    // KIO hands the type the desktop's MIME database gives the file (from
    // its content when its name has no known extension).
    const auto plugins = find_plugins({{}, {dir.string()}}, path, request.mimeType().toStdString());
    if (!plugins) return refuse(failure_kind_name(plugins.error().kind), "no plug-in in " + dir.string() + " claims its file type");
    const QSize size = request.targetSize();
    const Box box{static_cast<std::uint32_t>(std::max(1, size.width())),
                  static_cast<std::uint32_t>(std::max(1, size.height()))};
    auto picture = make_thumbnail(*plugins, path, box);
    if (!picture) return refuse(failure_kind_name(picture.error().kind), picture.error().message);
    QImage image = to_qimage(*picture);
    if (image.isNull()) return refuse("output failed", "no memory for a picture of " + std::to_string(picture->width) + "×" +
                                      std::to_string(picture->height));
    qCDebug(LOG).noquote() << "thumbnail of" << name << QString("%1×%2").arg(image.width()).arg(image.height())
                           << "for" << QString("%1×%2").arg(size.width()).arg(size.height());
    return KIO::ThumbnailResult::pass(image);
  }
};

K_PLUGIN_CLASS_WITH_JSON(BrindleThumbnail, "brindle_thumbnail.json")

#include "brindle_thumbnail.moc"
