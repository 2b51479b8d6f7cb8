// Dolphin's way to thumbnails, for the desktop test: KIO's PreviewJob (the
// job Dolphin's views and its information panel start) with every
// installed thumbnail plug-in enabled, as when all are ticked in Dolphin's
// Preview settings.
//
//   brindle_kio_preview SIZE OUTDIR FILE...
//
// For each FILE, in order, one line on standard output:
//   ok FILE WIDTHxHEIGHT      the thumbnail, saved as OUTDIR/<file name>.png
//   failed FILE               PreviewJob reported no thumbnail
// Exit status 0 when the job has ended, 2 on bad arguments, 3 when it had
// not ended after TIME_LIMIT. Run it with QT_QPA_PLATFORM=offscreen.
#include <KFileItem>
#include <KIO/PreviewJob>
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
  const QStringList args = app.arguments();
  bool number = false;
  const int size = args.size() > 3 ? args[1].toInt(&number) : 0;
  if (!number || size <= 0) {
    std::fprintf(stderr, "usage: brindle_kio_preview SIZE OUTDIR FILE...\n");
    return 2;
  }
  const QDir out(args[2]);
  KFileItemList items;
  for (const auto& file : args.mid(3)) items.append(KFileItem(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())));

  const QStringList plugins = KIO::PreviewJob::availablePlugins();
  std::fprintf(stderr, "thumbnail plug-ins: %s\n", plugins.join(QLatin1Char(' ')).toLocal8Bit().constData());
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
