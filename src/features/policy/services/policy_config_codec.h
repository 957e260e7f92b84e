#pragma once

// The policy exchange file: one policy as a JSON document that users pass
// between installations. An imported policy has no id and is not built in.

#include <QString>

namespace zarv {

struct Policy;

class PolicyConfigCodec {
public:
  // The largest file that is read (bytes); a larger one is refused unread.
  static constexpr qint64 maxFileBytes = 1048576;

  // {"schema": "zarv.policy", "version": 1, "policy": the policy without
  // "id", "is_builtin" false}, two-space indentation, no trailing line break.
  static QString encode(const Policy &policy);
  // Throws FormatException with the message of the first failed check.
  static Policy decode(const QString &text);

  // Writes the encoded text as UTF-8, replacing an existing file. Throws
  // FileSystemException when the file cannot be written.
  static void writeFile(const QString &path, const Policy &policy);
  // Refuses a file over maxFileBytes before reading it, then decodes the
  // UTF-8 text (invalid UTF-8 fails with its own message). Throws
  // FileSystemException when the file cannot be read.
  static Policy readFile(const QString &path);
};

// A file name proposed for a policy: unsafe characters replaced by "_",
// trailing dots and blanks removed, "zarv-policy" when nothing is left, then
// ".zarv-policy.json". A long name is cut (at a character's edge) so that the
// whole file name has at most 255 bytes of UTF-8, as Linux file systems
// allow.
QString policyConfigFileName(const QString &name);

} // namespace zarv
