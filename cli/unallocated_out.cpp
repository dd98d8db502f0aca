#include "cli/unallocated_out.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/volume_source.h"
#include "platform/host_files.h"
#include "volume/unallocated.h"

#include <fstream>

namespace cli {

int writeUnallocated(const std::string &source, const std::string &out) {
  VolumeSource opened;
  if (!openVolumeSource(source, opened))
    return kExitFailed;
  std::ofstream data(platform::hostPath(out), std::ios::binary | std::ios::trunc);
  if (!data) {
    report("cannot write '" + out + "'");
    return kExitFailed;
  }
  auto runs = volume::copyUnallocated(
      *opened.volume, [&](const std::uint8_t *bytes, std::size_t length) -> volume::Status {
        data.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(length));
        if (!data)
          return volume::Failure{volume::FailureKind::Io, "", {}, "cannot write '" + out + "'"};
        return volume::done();
      });
  data.close();
  if (!runs) {
    report("cannot copy the free blocks" + causeText(runs.failure()));
    return kExitFailed;
  }
  if (!data) {
    report("cannot write '" + out + "'");
    return kExitFailed;
  }
  std::ofstream map(platform::hostPath(out + ".map"), std::ios::binary | std::ios::trunc);
  map << "# output_offset block count (blocks of " << opened.volume->blockSize() << " bytes)\n";
  for (const volume::FreeRun &r : *runs)
    map << r.offset << ' ' << r.block << ' ' << r.count << '\n';
  map.close();
  if (!map) {
    report("cannot write '" + out + ".map'");
    return kExitFailed;
  }
  return kExitOk;
}

} // namespace cli
