// Read-only access to the members of a zip archive (DOCX, PPTX, XLSX, bundles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct zip;

namespace tq {

// A member that inflates past this counts as unreadable: a few kilobytes of
// deflate can claim gigabytes, and every reader holds its member in memory.
inline constexpr std::uint64_t MAX_ZIP_MEMBER_BYTES = 512ull * 1024 * 1024;

// One open archive. Not safe for use by several threads at once; open one per thread.
class ZipReader {
 public:
  // Nothing when the file cannot be opened as a zip archive. Never throws.
  static std::optional<ZipReader> open(const std::string& path);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Member names in archive (central directory) order, UTF-8.
  const std::vector<std::string>& names() const { return names_; }
  bool contains(const std::string& name) const { return index_.count(name) != 0; }

  // The member's bytes; nothing when it is missing, encrypted, corrupt (CRC), or
  // larger than `max_bytes` by its declared size or by what actually inflates.
  // Never throws.
  std::optional<std::string> read(const std::string& name,
                                  std::uint64_t max_bytes = MAX_ZIP_MEMBER_BYTES) const;

 private:
  struct Closer {
    void operator()(struct zip* archive) const;
  };
  ZipReader() = default;
  std::optional<std::string> read_index(std::uint64_t index, std::uint64_t max_bytes) const;

  std::unique_ptr<struct zip, Closer> archive_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint64_t> index_;
};

}  // namespace tq
