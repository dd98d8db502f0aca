/*
 * Turns a digest kind into its name and back; parsing tries each kind through digestName, so the
 * spellings stand in one switch.
 */
#include "platform/digest.h"

namespace platform {

const char *digestName(DigestKind kind) {
  switch (kind) {
  case DigestKind::Md5:
    return "md5";
  case DigestKind::Sha1:
    return "sha1";
  case DigestKind::Sha256:
    return "sha256";
  }
  return "";
}

bool parseDigestName(std::string_view name, DigestKind &kind) {
  for (DigestKind k : {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256})
    if (name == digestName(k)) {
      kind = k;
      return true;
    }
  // An unknown name leaves kind as it was.
  return false;
}

} // namespace platform
