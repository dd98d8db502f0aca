// Split raw (NAME.001, NAME.002 ... or NAME.aa, NAME.ab ...) through libsmraw.
#include "platform/host_files.h"
#include "sources/container.h"
#include "sources/library_path.h"
#include "sources/libyal_error.h"

#include <libsmraw.h>

#include <filesystem>
#include <system_error>

namespace sources {

namespace {

// Frees the error and sets the caller's pointer back to null, so the text can be taken once.
std::string errorText(libsmraw_error_t *&error) {
  return libyalText(error, libsmraw_error_backtrace_sprint, libsmraw_error_free);
}

volume::Failure openFailure(const std::string &path, const std::string &why) {
  return volume::Failure{volume::FailureKind::Io, "", {}, "cannot open '" + path + "': " + why};
}

// Owns the open libsmraw handle. The base class gets 0 for the chunk size, as raw segments have no
// chunks of their own to match.
class SplitRawContainer final : public Container {
public:
  SplitRawContainer(std::string path, Facts facts, libsmraw_handle_t *handle)
      : Container(std::move(path), std::move(facts), 0), m_handle(handle) {}
  ~SplitRawContainer() override {
    libsmraw_handle_close(m_handle, nullptr);
    libsmraw_handle_free(&m_handle, nullptr);
  }

protected:
  volume::Status readMedia(std::uint64_t offset, void *buffer, std::size_t length) override {
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t done = 0;
    // A call may stop short of the length, so the loop asks for the remainder. Zero bytes fails as
    // well, since the range lies inside the media and a further try could repeat forever. Raw data
    // carries no checksums, so a full read is all there is to verify.
    while (done < length) {
      libsmraw_error_t *error = nullptr;
      const ssize_t got = libsmraw_handle_read_buffer_at_offset(
          m_handle, out + done, length - done, static_cast<off64_t>(offset + done), &error);
      if (got <= 0)
        return volume::Failure{volume::FailureKind::Io,
                               "",
                               {(offset + done) / 512},
                               "cannot read '" + path() + "' at byte " +
                                   std::to_string(offset + done) + ": " +
                                   (got < 0 ? errorText(error) : "a segment ends early")};
      done += static_cast<std::size_t>(got);
    }
    return volume::done();
  }

private:
  libsmraw_handle_t *m_handle;
};

} // namespace

Opened openSplitRaw(const std::string &path, const std::vector<std::string> &segments) {
  // Every segment but the last is as long as the first; the last may be
  // shorter (the end of the disk). One that is shorter before the end was
  // cut short, and a segment after a gap is a missing one.
  const std::string missing = splitRawGap(segments);
  if (!missing.empty())
    return openFailure(path, "segment file '" + missing + "' is missing");
  // One size per segment, at the same index as in segments. The list must not be empty, because
  // sizes[0] is the measure for the others.
  std::vector<std::uintmax_t> sizes;
  for (const std::string &segment : segments) {
    std::error_code error;
    sizes.push_back(std::filesystem::file_size(platform::hostPath(segment), error));
    if (error)
      return openFailure(path, "cannot read segment file '" + segment + "': " + error.message());
  }
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    // Sizes of 1000, 1000 and 400 pass. With 1000, 700 and 1000 the second is named as cut short;
    // with 700, 1000 and 1000 the first is, because the one after it is longer.
    if ((!last && sizes[i] != sizes[0]) || (last && sizes[i] > sizes[0]))
      return openFailure(path, "segment file '" + segments[sizes[i] < sizes[0] ? i : 0] +
                                   "' is cut short: " + std::to_string(sizes[i]) +
                                   " bytes where the first holds " + std::to_string(sizes[0]));
  }
  // After the loop above, an empty first segment means that the others are empty too, so there
  // would be no media at all.
  if (sizes[0] == 0)
    return openFailure(path, "segment file '" + segments[0] + "' is empty");

  libsmraw_error_t *error = nullptr;
  libsmraw_handle_t *handle = nullptr;
  if (libsmraw_handle_initialize(&handle, &error) != 1)
    return openFailure(path, errorText(error));
  // Holds the names and the pointers to them, so it has to live until the open call returns.
  LibraryNames list(segments);
#ifdef _WIN32
  const int opened = libsmraw_handle_open_wide(handle, list.data(), list.size(),
                                               libsmraw_get_access_flags_read(), &error);
#else
  const int opened = libsmraw_handle_open(handle, list.data(), list.size(),
                                          libsmraw_get_access_flags_read(), &error);
#endif
  if (opened != 1) {
    // The text is read before the handle goes. Nothing was opened, so there is no close here,
    // unlike in the failures further down.
    const std::string why = errorText(error);
    libsmraw_handle_free(&handle, nullptr);
    return openFailure(path, why);
  }
  Facts facts;
  facts.format = Format::SplitRaw;
  facts.segments = segments;
  size64_t media = 0;
  if (libsmraw_handle_get_media_size(handle, &media, &error) != 1) {
    const std::string why = errorText(error);
    libsmraw_handle_close(handle, nullptr);
    libsmraw_handle_free(&handle, nullptr);
    return openFailure(path, why);
  }
  std::uintmax_t total = 0;
  for (std::uintmax_t size : sizes)
    total += size;
  // Compares the sizes on disk with what the library made of the set. A difference means that it
  // joined the segments in another way than checked here, and offsets would not match the disk.
  if (media != total) {
    libsmraw_handle_close(handle, nullptr);
    libsmraw_handle_free(&handle, nullptr);
    return openFailure(path, "its segment files hold " + std::to_string(total) +
                                 " bytes, but the set reads as " + std::to_string(media));
  }
  // The sector size keeps its default of 512, and the hashes and recorded values stay empty, as
  // raw segments store none of these.
  facts.mediaSize = media;
  // The container takes over the handle, and its destructor closes and frees it.
  return std::unique_ptr<Container>(new SplitRawContainer(path, std::move(facts), handle));
}

} // namespace sources
