/*
 * Copies a volume's free blocks into one file, then writes a map that ties the stretches of that
 * file to the blocks they came from. Both go through one TargetWriter and one open folder, the
 * data first, since the map lists the runs that the copy returns.
 */
#include "cli/unallocated_out.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/failure_text.h"
#include "cli/target_writer.h"
#include "cli/volume_source.h"
#include "volume/unallocated.h"

namespace cli {

int writeUnallocated(const std::string &source, const std::string &out, bool force) {
  VolumeSource opened;
  if (!openVolumeSource(source, opened))
    return kExitFailed;
  bool failed = false;
  // The flag catches reports that no return value carries, such as a mode that could not be set on
  // a file already in place.
  TargetWriter writer(force, [&failed](const std::string &message) {
    report(message);
    failed = true;
  });
  writer.protect(source);
  TargetFolder folder;
  std::string name;
  if (!writer.openParentOf(out, folder, name) || !writer.mayReplace(folder, name, {}))
    return kExitFailed;
  HANDLE data = INVALID_HANDLE_VALUE;
  std::string temp;
  if (!writer.beginFile(folder, name, data, temp))
    return kExitFailed;
  std::string why;
  auto runs = volume::copyUnallocated(
      *opened.volume, [&](const std::uint8_t *bytes, std::size_t length) -> volume::Status {
        // Kept outside the callback so that endFile gets the write's own reason; the general text
        // below is for failures in reading.
        why = writeBytes(data, bytes, length);
        if (!why.empty())
          return volume::Failure{volume::FailureKind::Io, "", {}, why};
        return volume::done();
      });
  if (!runs && why.empty())
    why = "cannot copy the free blocks" + causeText(runs.failure());
  // Without the data its map would name nothing.
  if (!writer.endFile(folder, name, {}, data, temp, why, nullptr) || failed)
    return kExitFailed;

  const std::string mapName = name + ".map";
  if (!writer.mayReplace(folder, mapName, {}))
    return kExitFailed;
  HANDLE map = INVALID_HANDLE_VALUE;
  if (!writer.beginFile(folder, mapName, map, temp))
    return kExitFailed;
  OutputText text(map);
  text << "# output_offset block count (blocks of " + std::to_string(opened.volume->blockSize()) +
              " bytes)\n";
  // runs holds a value here: a failed copy leaves why set, and endFile then returns false.
  for (const volume::FreeRun &r : *runs)
    text << std::to_string(r.offset) + ' ' + std::to_string(r.block) + ' ' +
                std::to_string(r.count) + '\n';
  text.flush();
  writer.endFile(folder, mapName, {}, map, temp, text.why(), nullptr);
  return failed ? kExitFailed : kExitOk;
}

} // namespace cli
