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
struct zip_file;

namespace tq {

// A member that inflates past this counts as unreadable: a few kilobytes of
// deflate can claim gigabytes.
inline constexpr std::uint64_t MAX_ZIP_MEMBER_BYTES = 512ull * 1024 * 1024;

// One member opened for reading in pieces, so a large part need not be held in
// memory whole. Must not outlive the ZipReader that opened it.
class ZipMemberReader {
 public:
  ZipMemberReader(ZipMemberReader&&) noexcept;
  ZipMemberReader& operator=(ZipMemberReader&&) noexcept;
  ~ZipMemberReader();

  // Up to `size` bytes into `buffer`: the count read, 0 at the end of the member,
  // -1 on a read error (corrupt data, CRC) or once more than the bound has inflated.
  long long read(char* buffer, std::size_t size);

  // The uncompressed size the archive claims (at most the bound).
  std::uint64_t declared_size() const { return declared_; }

 private:
  friend class ZipReader;
  struct Closer {
    void operator()(struct zip_file* file) const;
  };
  ZipMemberReader() = default;

  std::unique_ptr<struct zip_file, Closer> file_;
  std::uint64_t declared_ = 0;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t read_ = 0;
  bool failed_ = false;
};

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
  std::optional<std::string> read(const std::string& name, std::uint64_t max_bytes = MAX_ZIP_MEMBER_BYTES) const;

  // The member opened for reading in pieces, with the same bound; nothing when it
  // is missing, encrypted or declares more than `max_bytes`. Never throws.
  std::optional<ZipMemberReader> open_member(const std::string& name,
                                             std::uint64_t max_bytes = MAX_ZIP_MEMBER_BYTES) const;

 private:
  struct Closer {
    void operator()(struct zip* archive) const;
  };
  ZipReader() = default;

  std::unique_ptr<struct zip, Closer> archive_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint64_t> index_;
};

}  // namespace tq
