/*
 * Documents a finished copy in two ways. writeManifest has ManifestWriter walk the output, writing
 * a hashdeep line for what can be hashed and collecting a reason for what cannot; the reasons then
 * go to a second file, named like the manifest with ".exceptions" added. That file has to come
 * second, since the walk fills its list. putCopySummary stands apart: it counts what lies in the
 * output and prints the result as JSON.
 */
#include "cli/manifest.h"

#include "cli/commands.h"
#include "cli/diag.h"
#include "cli/json_out.h"
#include "cli/target_writer.h"
#include "platform/host_files.h"
#include "platform/test_seam.h"
#include "volume/hashes.h"

#include <filesystem>
#include <fstream>

namespace cli {

namespace fs = std::filesystem;

namespace {

// One line of the exceptions file: a path and why the manifest does not hold it.
struct Exception {
  std::string path;
  std::string reason;
};

// The first '...' of a message: the path it names.
std::string quotedPath(const std::string &message) {
  const std::size_t open = message.find('\'');
  // When there is no first quote, npos is passed on as it is; open + 1 would wrap to 0 and search
  // from the start. "cannot read '/a/b': denied" gives /a/b, and a message without a quoted part
  // gives "-".
  const std::size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
  return close == std::string::npos ? "-" : message.substr(open + 1, close - open - 1);
}

// Compares whole components, so /out/a is below /out but /outer is not; the root counts as below
// itself. Both paths should be canonical, as ".." is not resolved here.
bool isBelow(const fs::path &path, const fs::path &root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r)
      return false;
  return true;
}

class ManifestWriter {
public:
  ManifestWriter(OutputText &out, fs::path root) : m_out(out), m_root(std::move(root)) {
    std::error_code ec;
    // Link targets are made canonical before isBelow sees them, so the root must be too, or a link
    // in its own path would make inner targets look foreign. If that fails, the root stays as
    // given.
    const fs::path canonical = fs::canonical(m_root, ec);
    if (!ec)
      m_root = canonical;
  }

  // Walks path depth first. Whatever is not hashed gets an exception with its reason, so that it
  // does not go missing silently.
  void take(const fs::path &path) {
    std::error_code ec;
    // Looks at the entry itself, not at a link's target, so links reach their own case below.
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec) {
      except(path, ec.message());
      return;
    }
    switch (own.type()) {
    case fs::file_type::directory:
      for (const fs::directory_entry &e : fs::directory_iterator(path, ec))
        take(e.path());
      if (ec)
        except(path, "cannot list it: " + ec.message());
      return;
    case fs::file_type::regular:
      hash(path, path);
      return;
    case fs::file_type::symlink: {
      // hashdeep follows a link and hashes its target's bytes under the
      // link's name; one that leaves the folder would be audited elsewhere.
      const fs::path target = fs::canonical(path, ec);
      // canonical needs an existing target, so a dangling link fails here.
      if (ec) {
        except(path, "a symbolic link to nothing");
        return;
      }
      if (!isBelow(target, m_root)) {
        except(path, "a symbolic link that leaves the output folder");
        return;
      }
      // Links to folders are not entered, which also keeps a link to a parent folder from making
      // the walk endless.
      if (fs::is_directory(target, ec)) {
        except(path, "a symbolic link to a folder");
        return;
      }
      if (!fs::is_regular_file(target, ec)) {
        except(path, "a symbolic link to no regular file");
        return;
      }
      // The line carries the link's name, but the bytes come from its target.
      hash(path, target);
      return;
    }
    case fs::file_type::fifo:
      except(path, "a FIFO: hashdeep would wait on it for ever");
      return;
    case fs::file_type::block:
    case fs::file_type::character:
      except(path, "a device: hashdeep reads no devices of a copy");
      return;
    default:
      except(path, "neither file nor folder");
      return;
    }
  }

  const std::vector<Exception> &exceptions() const { return m_exceptions; }
  void except(const fs::path &path, const std::string &reason) {
    m_exceptions.push_back({platform::utf8Path(path), reason});
  }

private:
  // Writes one manifest line: name is what the line shows, bytes is the file that is read. For a
  // link the two differ.
  void hash(const fs::path &name, const fs::path &bytes) {
    platform::seam::reached("hashing", platform::utf8Path(name));
    auto digest = volume::MultiDigest::of(kinds());
    if (!digest) {
      except(name, digest.failure().detail);
      return;
    }
    std::ifstream in(bytes, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uint64_t size = 0;
    // The last read usually falls short and ends the loop, but gcount still tells how much came: a
    // file of 2.5 MiB arrives as 1, 1 and 0.5 MiB. The size is the sum of what was read, so it
    // belongs to the same bytes as the digests.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      digest->update(reinterpret_cast<const std::uint8_t *>(buffer.data()), got);
      size += got;
    }
    if (in.bad()) {
      except(name, "cannot read it back");
      return;
    }
    m_out << volume::hashdeepLine(size, digest->finish(), platform::utf8Path(name)) << '\n';
  }

public:
  // Shared by the header and the digests, so the columns announced match the values in the lines.
  static std::vector<platform::DigestKind> kinds() {
    return {platform::DigestKind::Md5, platform::DigestKind::Sha256};
  }

private:
  OutputText &m_out;
  fs::path m_root;
  std::vector<Exception> m_exceptions;
};

} // namespace

int writeManifest(const std::string &manifest, const std::string &output,
                  const std::vector<std::string> &failures, const ManifestOptions &options) {
  std::error_code ec;
  // Absolute, as hashdeep writes the paths it walks.
  const fs::path out = fs::absolute(platform::hostPath(output), ec).lexically_normal();
  const bool folder = fs::is_directory(out, ec);
  // For a single file the root is its folder, against which links are checked.
  fs::path root = folder ? out : out.parent_path();
  // A trailing slash leaves an empty last component: "/x/out/" becomes "/x/out".
  if (folder && root.filename().empty())
    root = root.parent_path();
  bool failed = false;
  // The writer's problems come through this callback, which reports them and makes the final
  // status a failure.
  TargetWriter target(options.force, [&failed](const std::string &message) {
    report(message);
    failed = true;
  });
  target.protect(options.source);
  TargetFolder into;
  std::string name;
  // openParentOf fills into and name, which mayReplace needs, so the order matters.
  if (!target.openParentOf(manifest, into, name) || !target.mayReplace(into, name, {}))
    return kExitFailed;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string temp;
  if (!target.beginFile(into, name, file, temp))
    return kExitFailed;
  OutputText list(file);
  list << volume::hashdeepHeader(ManifestWriter::kinds(), options.invoked);
  ManifestWriter writer(list, root);
  // A copied single file is passed by itself, so its neighbours in the folder stay out of the
  // manifest.
  writer.take(folder ? root : out);
  // The copy's own failures go after those the walk found, each under the path its message quotes.
  for (const std::string &f : failures)
    writer.except(platform::hostPath(quotedPath(f)), f);
  // Flushed before why() is asked, so that a failure of the last write can still show.
  list.flush();
  target.endFile(into, name, {}, file, temp, list.why(), nullptr);

  const std::string exceptionsName = name + ".exceptions";
  // The file and temp variables are free again here, as the manifest is finished.
  if (!target.mayReplace(into, exceptionsName, {}) ||
      !target.beginFile(into, exceptionsName, file, temp))
    return kExitFailed;
  OutputText exceptions(file);
  exceptions << "# path,reason: what " + manifest + " does not hold\n";
  for (const Exception &e : writer.exceptions())
    exceptions << e.path + ',' + e.reason + '\n';
  exceptions.flush();
  target.endFile(into, exceptionsName, {}, file, temp, exceptions.why(), nullptr);
  // Exceptions alone do not make the status a failure.
  return failed ? kExitFailed : kExitOk;
}

void putCopySummary(const std::string &output, const std::vector<std::string> &failures,
                    int status) {
  std::uint64_t files = 0, bytes = 0, folders = 0, links = 0;
  std::error_code ec;
  const fs::path out = platform::hostPath(output);
  // Links are tested by their own status, so a link to a folder counts as a link and its target
  // adds no bytes.
  auto count = [&](const fs::directory_entry &e) {
    std::error_code own;
    const fs::file_status s = e.symlink_status(own);
    if (fs::is_symlink(s)) {
      ++links;
    } else if (fs::is_directory(s)) {
      ++folders;
    } else if (fs::is_regular_file(s)) {
      ++files;
      bytes += e.file_size(own);
    }
  };
  if (fs::is_directory(out, ec)) {
    // Counts the output as it stands now, including what lay there before the copy, but not the
    // top folder itself. The iterator does not follow links to folders, and an error ends the
    // count early.
    for (auto it = fs::recursive_directory_iterator(out, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      count(*it);
  } else if (fs::exists(fs::symlink_status(out, ec))) {
    // The test above looks at the link itself, so an output that is a dangling link still counts.
    count(fs::directory_entry(out, ec));
  }
  nlohmann::json problems = nlohmann::json::array();
  for (const std::string &f : failures)
    problems.push_back({{"path", jsonText(quotedPath(f))}, {"message", jsonText(f)}});
  // ok follows the status passed in, not the number of failures.
  putJson({{"dest", jsonText(output)},
           {"ok", status == kExitOk},
           {"files", files},
           {"bytes", bytes},
           {"folders", folders},
           {"links", links},
           {"failures", std::move(problems)}});
}

} // namespace cli
