/*
 * Builds the JSON documents and prints them. entryJson makes the object for one entry, and
 * entryDetailJson wraps it with the decoded fields. Paths, names and field texts pass through
 * jsonText on the way in, because nlohmann's dump throws on a string that is not valid UTF-8.
 */
#include "cli/json_out.h"

#include "qnx4/names.h"

#include <cstdio>

namespace cli {

void putJson(const nlohmann::json &document) {
  // Indented by two spaces, and built whole before the first byte is written, so a dump that
  // throws prints nothing.
  const std::string text = document.dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

const char *kindName(volume::Kind kind) {
  switch (kind) {
  case volume::Kind::File:
    return "file";
  case volume::Kind::Directory:
    return "directory";
  case volume::Kind::Symlink:
    return "symlink";
  case volume::Kind::Fifo:
    return "fifo";
  case volume::Kind::CharDevice:
    return "char-device";
  case volume::Kind::BlockDevice:
    return "block-device";
  case volume::Kind::Socket:
    return "socket";
  case volume::Kind::Other:
    break;
  }
  return "other";
}

const char *stateName(const volume::Entry &entry) {
  if (!entry.removed)
    return "live";
  // Only two recovery states have a name of their own; the others read as plain "deleted".
  switch (entry.recovery) {
  case volume::Recovery::Reallocated:
    return "deleted-realloc";
  case volume::Recovery::Unrecoverable:
    return "deleted-unrecoverable";
  default:
    return "deleted";
  }
}

std::string jsonText(const std::string &bytes) { return qnx4::decodeName(bytes); }

nlohmann::json entryJson(const volume::WalkedEntry &walked, const std::string &target) {
  const volume::Entry &e = walked.entry;
  // Numbers stay numbers for programs to decode: mode 0100644 appears as 33188, not as octal text.
  nlohmann::json j{{"path", jsonText(walked.path)},
                   {"name", jsonText(e.storedName)},
                   {"kind", kindName(e.kind)},
                   {"mode", e.mode},
                   {"links", e.links},
                   {"uid", e.uid},
                   {"gid", e.gid},
                   {"size", e.size},
                   {"mtime", e.times.modified},
                   {"atime", e.times.accessed},
                   {"ctime", e.times.changed},
                   {"id", e.id},
                   {"state", stateName(e)}};
  // The key is left out for other kinds and for removed links, so callers may pass an empty target
  // for those.
  if (e.kind == volume::Kind::Symlink && !e.removed)
    j["target"] = jsonText(target);
  return j;
}

nlohmann::json entryDetailJson(const volume::WalkedEntry &walked, const std::string &state,
                               const std::vector<volume::Field> &fields) {
  nlohmann::json list = nlohmann::json::array();
  for (const volume::Field &f : fields) {
    nlohmann::json field{{"name", f.name}};
    switch (f.type) {
    case volume::Field::Type::Text:
      field["type"] = "text";
      field["text"] = jsonText(f.text);
      break;
    case volume::Field::Type::Time:
    // Time and Number share one form and differ in the type name; text is added only when the
    // field has some.
    case volume::Field::Type::Number:
      field["type"] = f.type == volume::Field::Type::Time ? "time" : "number";
      field["raw"] = f.raw;
      if (!f.text.empty())
        field["text"] = jsonText(f.text);
      break;
    }
    // Moved into the list, as field is built afresh on each pass.
    list.push_back(std::move(field));
  }
  return {{"path", jsonText(walked.path)},
          {"state", state == "live" ? "live" : stateName(walked.entry)},
          {"entry", entryJson(walked, "")},
          {"fields", std::move(list)}};
}

} // namespace cli
