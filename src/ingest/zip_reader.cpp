/*
 * Opens a zip archive through libzip, maps its member names to entry indexes once, and inflates
 * members under a byte bound. A request goes from name to index, then past the declared size, and
 * only then to an open handle, whose reads count the bytes that come out. Reading a whole member
 * runs on the same piecewise reader, so both ways share one bound. Failures come back as an empty
 * optional or as -1.
 */
#include "ingest/zip_reader.hpp"

#include <zip.h>

#include <algorithm>

namespace tq {

void ZipReader::Closer::operator()(zip_t* archive) const {
  if (archive) zip_discard(archive);  // read-only: nothing to write back
}

void ZipMemberReader::Closer::operator()(zip_file_t* file) const {
  if (file) zip_fclose(file);
}

ZipMemberReader::ZipMemberReader(ZipMemberReader&&) noexcept = default;
ZipMemberReader& ZipMemberReader::operator=(ZipMemberReader&&) noexcept = default;
ZipMemberReader::~ZipMemberReader() = default;

long long ZipMemberReader::read(char* buffer, std::size_t size) {
  // Failure is sticky: after one error or one overrun, later calls give -1 without touching the
  // handle.
  if (failed_ || !file_) return -1;
  if (size == 0) return 0;
  zip_int64_t n = zip_fread(file_.get(), buffer, size);
  if (n < 0) {
    failed_ = true;
    return -1;
  }
  // The declared size is only the archive's claim: what inflates is what counts.
  read_ += static_cast<std::uint64_t>(n);
  // Reaching the bound exactly is allowed. With a bound of 100, reads of 60 and 60 bytes fail on
  // the second, at 120.
  if (read_ > max_bytes_) {
    failed_ = true;
    return -1;
  }
  return n;
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::optional<ZipReader> ZipReader::open(const std::string& path) {
  try {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return std::nullopt;
    ZipReader reader;
    // Owned from here on, so an early return or an exception below still closes the archive.
    reader.archive_.reset(archive);
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return std::nullopt;
    reader.names_.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      // A skipped entry still uses up its number, so the stored indexes keep matching the
      // archive's own.
      if (!name) continue;
      reader.names_.emplace_back(name);
      // A repeated name resolves to its last entry, as most zip readers do.
      reader.index_[reader.names_.back()] = static_cast<std::uint64_t>(i);
    }
    return reader;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ZipMemberReader> ZipReader::open_member(const std::string& name, std::uint64_t max_bytes) const {
  try {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), it->second, 0, &st) != 0) return std::nullopt;
    // An unknown size counts as 0 and passes the check below; the running count in
    // ZipMemberReader::read then sets the limit.
    std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (declared > max_bytes) return std::nullopt;
    ZipMemberReader member;
    member.file_.reset(zip_fopen_index(archive_.get(), it->second, 0));
    if (!member.file_) return std::nullopt;
    member.declared_ = declared;
    member.max_bytes_ = max_bytes;
    return member;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> ZipReader::read(const std::string& name, std::uint64_t max_bytes) const {
  try {
    auto member = open_member(name, max_bytes);
    if (!member) return std::nullopt;
    // Room for what the archive claims, up to a cap: a false claim then costs
    // address space, not memory.
    constexpr std::uint64_t MAX_ROOM = 64ull * 1024 * 1024;
    std::string data;
    data.reserve(static_cast<std::size_t>(std::min(member->declared_size(), MAX_ROOM)));
    char chunk[65536];
    for (;;) {
      long long n = member->read(chunk, sizeof chunk);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tq
