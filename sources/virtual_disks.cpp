// The virtual disks of machine images: VMDK through libvmdk, VHD and VHDX
// through libvhdi, QCOW2 through libqcow.
#include "platform/host_files.h"
#include "sources/container.h"
#include "sources/library_path.h"
#include "sources/libyal_error.h"
#include "sources/qcow_check.h"

#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <fstream>

#ifdef _WIN32
// The library has it, but its header declares it only under a name of its
// own build's (HAVE_WIDE_CHARACTER_TYPE).
extern "C" int libvmdk_handle_set_extent_data_files_path_wide(libvmdk_handle_t *handle,
                                                              const wchar_t *path,
                                                              size_t path_length,
                                                              libvmdk_error_t **error);
#endif

namespace sources {

namespace {

// For failures of kind Io, with no blocks to name. Disks refused for what they are (differencing,
// encrypted, with a backing file) build their own failure, of kind Unsupported.
volume::Failure openFailure(const std::string &path, const std::string &why) {
  return volume::Failure{volume::FailureKind::Io, "", {}, "cannot open '" + path + "': " + why};
}

// One disk of a library whose calls differ only by name: Api gives them.
template <typename Api> class DiskContainer final : public Container {
public:
  // Takes over an opened handle: from here on only the destructor releases it, so the caller must
  // not.
  DiskContainer(std::string path, Facts facts, typename Api::Handle *handle)
      : Container(std::move(path), std::move(facts), 0), m_handle(handle) {}
  ~DiskContainer() override { Api::release(m_handle); }

protected:
  // Fills the whole buffer or fails: the library may give fewer bytes than asked, so the loop asks
  // again for the rest. After a failure the buffer may hold the part already read. A length of 0
  // succeeds without a library call.
  volume::Status readMedia(std::uint64_t offset, void *buffer, std::size_t length) override {
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t done = 0;
    while (done < length) {
      typename Api::Error *error = nullptr;
      const ssize_t got = Api::read(m_handle, out + done, length - done,
                                    static_cast<off64_t>(offset + done), &error);
      // Both an error (negative) and an early end (0) fail, since a 0 let through would loop for
      // ever; only the error has a text to fetch. The block is that of the first byte not read:
      // offset 4096 with 1024 bytes done gives 5120 / 512 = 10. The kind is Io, as Damage would
      // make verifyMedia report a mismatch.
      if (got <= 0)
        return volume::Failure{volume::FailureKind::Io,
                               "",
                               {(offset + done) / 512},
                               "cannot read '" + path() + "' at byte " +
                                   std::to_string(offset + done) + ": " +
                                   (got < 0 ? Api::text(error) : "the disk ends early")};
      done += static_cast<std::size_t>(got);
    }
    return volume::done();
  }

private:
  typename Api::Handle *m_handle;
};

// What DiskContainer needs of a library: the two types, text for an error, read with the library's
// own result (bytes, 0 or negative), and release. The structs have no state; a new library needs
// one more of them and a function that opens its files.
struct VmdkApi {
  using Handle = libvmdk_handle_t;
  using Error = libvmdk_error_t;
  static std::string text(Error *&error) {
    return libyalText(error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
  }
  static ssize_t read(Handle *handle, void *buffer, std::size_t length, off64_t offset,
                      Error **error) {
    return libvmdk_handle_read_buffer_at_offset(handle, buffer, length, offset, error);
  }
  // For a handle whose open succeeded; before that the open functions only free it. The pointer is
  // a copy, so the caller's own still holds the old address afterwards and must not be used.
  static void release(Handle *handle) {
    libvmdk_handle_close(handle, nullptr);
    libvmdk_handle_free(&handle, nullptr);
  }
};

struct VhdiApi {
  using Handle = libvhdi_file_t;
  using Error = libvhdi_error_t;
  static std::string text(Error *&error) {
    return libyalText(error, libvhdi_error_backtrace_sprint, libvhdi_error_free);
  }
  static ssize_t read(Handle *handle, void *buffer, std::size_t length, off64_t offset,
                      Error **error) {
    return libvhdi_file_read_buffer_at_offset(handle, buffer, length, offset, error);
  }
  static void release(Handle *handle) {
    libvhdi_file_close(handle, nullptr);
    libvhdi_file_free(&handle, nullptr);
  }
};

struct QcowApi {
  using Handle = libqcow_file_t;
  using Error = libqcow_error_t;
  static std::string text(Error *&error) {
    return libyalText(error, libqcow_error_backtrace_sprint, libqcow_error_free);
  }
  static ssize_t read(Handle *handle, void *buffer, std::size_t length, off64_t offset,
                      Error **error) {
    return libqcow_file_read_buffer_at_offset(handle, buffer, length, offset, error);
  }
  static void release(Handle *handle) {
    libqcow_file_close(handle, nullptr);
    libqcow_file_free(&handle, nullptr);
  }
};

} // namespace

// Opens in two steps: first the descriptor, which names the extents, then the extent data files,
// which hold the media. The size is asked for only after the second step.
Opened openVmdk(const std::string &path) {
  libvmdk_error_t *error = nullptr;
  // Must start null: the library's initialize refuses a pointer that is already set.
  libvmdk_handle_t *handle = nullptr;
  if (libvmdk_handle_initialize(&handle, &error) != 1)
    return openFailure(path, VmdkApi::text(error));
  const LibraryName name = libraryName(path);
#ifdef _WIN32
  const int opened =
      libvmdk_handle_open_wide(handle, name.c_str(), libvmdk_get_access_flags_read(), &error);
#else
  const int opened =
      libvmdk_handle_open(handle, name.c_str(), libvmdk_get_access_flags_read(), &error);
#endif
  // The text is taken before the handle is freed, and the handle is freed here because no
  // container owns it yet.
  if (opened != 1) {
    const std::string why = VmdkApi::text(error);
    libvmdk_handle_free(&handle, nullptr);
    return openFailure(path, why);
  }
  Facts facts;
  facts.format = Format::Vmdk;
  // The extent names serve only the list of segments, so a failure here clears the error and the
  // opening goes on.
  int extents = 0;
  if (libvmdk_handle_get_number_of_extents(handle, &extents, &error) != 1)
    libvmdk_error_free(&error);
  for (int i = 0; i < extents; ++i) {
    // Null again on each turn, as the library fills only an empty pointer. The buffer below hides
    // the outer name, which is the path; an extent whose name cannot be fetched adds no segment.
    libvmdk_extent_descriptor_t *extent = nullptr;
    char name[4096] = {};
    if (libvmdk_handle_get_extent_descriptor(handle, i, &extent, &error) == 1 &&
        libvmdk_extent_descriptor_get_utf8_filename(extent, reinterpret_cast<std::uint8_t *>(name),
                                                    sizeof name, &error) == 1)
      facts.segments.emplace_back(name);
    // Run on success too, where it does nothing. An error left in the pointer would be carried
    // into the next library call and its message.
    libvmdk_error_free(&error);
    libvmdk_extent_descriptor_free(&extent, nullptr);
  }
  // The extents lie beside the descriptor.
  const std::size_t slash = name.find_last_of(LibraryName::value_type('/'));
#ifdef _WIN32
  const std::size_t backslash = name.find_last_of(L'\\');
  // The later of the two separators ends the folder. npos is the largest value, so std::max would
  // choose it over a real position; hence the two checks first. For C:\vms/disk.vmdk the positions
  // are 2 and 6, and the cut at 6 gives C:\vms.
  const std::size_t cut = slash == LibraryName::npos       ? backslash
                          : backslash == LibraryName::npos ? slash
                                                           : std::max(slash, backslash);
  const LibraryName folder = cut == LibraryName::npos ? L"." : name.substr(0, cut);
  const auto setFolder = libvmdk_handle_set_extent_data_files_path_wide;
#else
  // A name without a slash has its extents in the current folder, given as "."; /vms/disk.vmdk
  // gives /vms.
  const std::size_t cut = slash;
  const LibraryName folder = cut == LibraryName::npos ? "." : name.substr(0, cut);
  const auto setFolder = libvmdk_handle_set_extent_data_files_path;
#endif
  size64_t media = 0;
  // The order matters: the folder must be set before the extents are sought in it. The first call
  // to fail stops the chain, so error tells of that one alone.
  if (setFolder(handle, folder.c_str(), folder.size(), &error) != 1 ||
      libvmdk_handle_open_extent_data_files(handle, &error) != 1 ||
      libvmdk_handle_get_media_size(handle, &media, &error) != 1) {
    const std::string why = VmdkApi::text(error);
    VmdkApi::release(handle);
    return openFailure(path, why);
  }
  facts.mediaSize = media;
  // The container owns the handle from here, so nothing after this may release it.
  return std::unique_ptr<Container>(new DiskContainer<VmdkApi>(path, std::move(facts), handle));
}

// A single file holds the disk, so one open is enough, and the path itself is the only segment.
// All facts are read before the disk type is judged.
Opened openVhdi(const std::string &path) {
  libvhdi_error_t *error = nullptr;
  libvhdi_file_t *file = nullptr;
  if (libvhdi_file_initialize(&file, &error) != 1)
    return openFailure(path, VhdiApi::text(error));
  const LibraryName name = libraryName(path);
#ifdef _WIN32
  const int opened =
      libvhdi_file_open_wide(file, name.c_str(), libvhdi_get_access_flags_read(), &error);
#else
  const int opened = libvhdi_file_open(file, name.c_str(), libvhdi_get_access_flags_read(), &error);
#endif
  if (opened != 1) {
    const std::string why = VhdiApi::text(error);
    libvhdi_file_free(&file, nullptr);
    return openFailure(path, why);
  }
  Facts facts;
  facts.segments = {path};
  int fileType = 0;
  std::uint32_t diskType = 0, sector = 0;
  size64_t media = 0;
  if (libvhdi_file_get_file_type(file, &fileType, &error) != 1 ||
      libvhdi_file_get_disk_type(file, &diskType, &error) != 1 ||
      libvhdi_file_get_bytes_per_sector(file, &sector, &error) != 1 ||
      libvhdi_file_get_media_size(file, &media, &error) != 1) {
    const std::string why = VhdiApi::text(error);
    // The file is open by now, so it is closed as well as freed, unlike after the failed open
    // above.
    VhdiApi::release(file);
    return openFailure(path, why);
  }
  // A differencing disk holds only what changed since its parent.
  if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
    // Refused although the library opened it: read alone, its media would lack the parent's data.
    VhdiApi::release(file);
    return volume::Failure{volume::FailureKind::Unsupported,
                           "",
                           {},
                           "cannot open '" + path +
                               "': a differencing disk, which needs its parent disk"};
  }
  // Each type but VHDX counts as VHD. A sector size of 0 from the library becomes 512; another,
  // such as 4096, is kept.
  facts.format = fileType == LIBVHDI_FILE_TYPE_VHDX ? Format::Vhdx : Format::Vhd;
  facts.sectorSize = sector == 0 ? 512 : sector;
  facts.mediaSize = media;
  return std::unique_ptr<Container>(new DiskContainer<VhdiApi>(path, std::move(facts), file));
}

// Has qcowFault look at the file before the library gets it, so a file it finds fault with never
// reaches libqcow. The inner braces close the stream before the library opens the same path.
Opened openQcow(const std::string &path) {
  {
    std::ifstream in(platform::hostPath(path), std::ios::binary | std::ios::ate);
    if (!in)
      return openFailure(path, "it cannot be read");
    // The stream was opened at its end, so its position is the file's size; qcowFault gets it
    // standing there.
    const auto size = static_cast<std::uint64_t>(in.tellg());
    const std::string fault = qcowFault(in, size);
    if (!fault.empty())
      return openFailure(path, fault);
  }
  libqcow_error_t *error = nullptr;
  libqcow_file_t *file = nullptr;
  if (libqcow_file_initialize(&file, &error) != 1)
    return openFailure(path, QcowApi::text(error));
  const LibraryName name = libraryName(path);
#ifdef _WIN32
  const int opened =
      libqcow_file_open_wide(file, name.c_str(), libqcow_get_access_flags_read(), &error);
#else
  const int opened = libqcow_file_open(file, name.c_str(), libqcow_get_access_flags_read(), &error);
#endif
  if (opened != 1) {
    const std::string why = QcowApi::text(error);
    libqcow_file_free(&file, nullptr);
    return openFailure(path, why);
  }
  Facts facts;
  facts.format = Format::Qcow2;
  facts.segments = {path};
  std::uint32_t encryption = 0;
  size_t backing = 0;
  size64_t media = 0;
  if (libqcow_file_get_encryption_method(file, &encryption, &error) != 1 ||
      libqcow_file_get_media_size(file, &media, &error) != 1) {
    const std::string why = QcowApi::text(error);
    QcowApi::release(file);
    return openFailure(path, why);
  }
  // Only whether a backing name exists matters, not its size: 1 means there is one. The error is
  // dropped, as this answer is no reason to report a library failure.
  const int hasBacking = libqcow_file_get_utf8_backing_filename_size(file, &backing, &error);
  libqcow_error_free(&error);
  // Such a disk opens, but its media could not be read whole or in clear. When both hold, the
  // message names the backing file.
  if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE || hasBacking == 1) {
    QcowApi::release(file);
    return volume::Failure{
        volume::FailureKind::Unsupported,
        "",
        {},
        "cannot open '" + path +
            "': " + (hasBacking == 1 ? "it stores changes to a backing file" : "it is encrypted")};
  }
  facts.mediaSize = media;
  return std::unique_ptr<Container>(new DiskContainer<QcowApi>(path, std::move(facts), file));
}

} // namespace sources
