// Dolphin's way to thumbnails, for the desktop test: KIO's PreviewJob (the
// job Dolphin's views and its information panel start) with the thumbnail
// plug-ins Dolphin enables by default (PreviewJob::defaultPlugins(), what
// its Preview settings tick when they were never changed), less those named
// with --without, as when they are unticked there.
//
//   brindle_kio_preview [--without PLUGIN_ID]... SIZE OUTDIR FILE...
//
// For each FILE, in order, one line on standard output:
//   ok FILE WIDTHxHEIGHT      the thumbnail, saved as OUTDIR/<file name>.png
//   failed FILE               PreviewJob reported no thumbnail
// and, before the job starts, one line on standard error for each FILE
// naming the enabled plug-ins that claim its MIME type by name, the ones
// among which KIO chooses:
//   claims FILE MIME_TYPE: PLUGIN_ID...
// Exit status 0 when the job has ended, 2 on bad arguments, 3 when it had
// not ended after TIME_LIMIT. Run it with QT_QPA_PLATFORM=offscreen.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <KPluginMetaData>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int TIME_LIMIT_MS = 120'000;

void say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QStringList without;
  while (args.size() > 1 && args[0] == QStringLiteral("--without")) {
    without << args[1];
    args = args.mid(2);
  }
  bool number = false;
  const int size = args.size() > 2 ? args[0].toInt(&number) : 0;
  if (!number || size <= 0) {
    std::fprintf(stderr, "usage: brindle_kio_preview [--without PLUGIN_ID]... SIZE OUTDIR FILE...\n");
    return 2;
  }
  const QDir out(args[1]);
  KFileItemList items;
  for (const auto& file : args.mid(2)) items.append(KFileItem(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())));

  QStringList plugins = KIO::PreviewJob::defaultPlugins();
  for (const auto& id : without) plugins.removeAll(id);
  std::fprintf(stderr, "thumbnail plug-ins: %s\n", plugins.join(QLatin1Char(' ')).toLocal8Bit().constData());
  const auto metadata = KIO::PreviewJob::availableThumbnailerPlugins();
  for (const auto& item : items) {
    QStringList claims;
    for (const auto& plugin : metadata)
      if (plugins.contains(plugin.pluginId()) && plugin.mimeTypes().contains(item.mimetype())) claims << plugin.pluginId();
    std::fprintf(stderr, "claims %s %s: %s\n", item.localPath().toLocal8Bit().constData(),
                 item.mimetype().toLocal8Bit().constData(), claims.join(QLatin1Char(' ')).toLocal8Bit().constData());
  }
  auto* job = KIO::filePreview(items, QSize(size, size), &plugins);
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& preview) {
    const QString path = item.localPath();
    const QImage image = preview.toImage();
    if (!image.save(out.filePath(QFileInfo(path).fileName() + QStringLiteral(".png")))) {
      say(QStringLiteral("failed %1 (not saved)").arg(path));
      return;
    }
    say(QStringLiteral("ok %1 %2x%3").arg(path).arg(image.width()).arg(image.height()));
  });
  QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem& item) { say("failed " + item.localPath()); });
  QObject::connect(job, &KJob::result, &app, [&] { app.exit(0); });
  QTimer::singleShot(TIME_LIMIT_MS, &app, [&] {
    std::fprintf(stderr, "brindle_kio_preview: no end after %d ms\n", TIME_LIMIT_MS);
    app.exit(3);
  });
  return app.exec();
}
