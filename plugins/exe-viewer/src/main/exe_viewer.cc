#include "main/exe_viewer.h"

#include <new>

#include "main/read_file.h"
#include "main/report.h"
#include "object/text.h"

namespace brindle::exe {

ViewerResult ExeViewer::render(RenderSource source) {
  // The report of a large file takes hundreds of megabytes at most; should
  // the system still refuse them, the request fails instead of the process.
  try {
    return render_report(std::move(source));
  } catch (const std::bad_alloc&) {
    return plugin_error(ErrorCode::failed, "out of memory while building the report");
  }
}

ViewerResult ExeViewer::render_report(RenderSource source) {
  // The report is written straight into what becomes the payload; the
  // input is released before the library copies the report out.
  if (const std::string* path = source.path()) {
    auto read = read_whole_file(*path);
    if (!read) return plugin_error(ErrorCode::failed, "read " + utf8_lossy(*path) + ": " + read.error());
    ReportText report(MAX_REPORT_BYTES, report_room(read->size()));
    write_report(read->view(), report);
    // A page lost to an I/O error was read as zeros: the report is wrong.
    if (auto intact = read->intact(); !intact) {
      return plugin_error(ErrorCode::failed, "read " + utf8_lossy(*path) + ": " + intact.error());
    }
    return report.take();
  }
  std::vector<std::uint8_t> bytes = source.take_bytes();
  ReportText report(MAX_REPORT_BYTES, report_room(bytes.size()));
  write_report(Bytes(bytes), report);
  bytes = {};
  return report.take();
}

}  // namespace brindle::exe
