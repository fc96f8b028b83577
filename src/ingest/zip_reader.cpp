#include "ingest/zip_reader.hpp"

#include <zip.h>

#include <algorithm>

namespace tq {

void ZipReader::Closer::operator()(zip_t* archive) const {
  if (archive) zip_discard(archive);  // read-only: nothing to write back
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
    reader.archive_.reset(archive);
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return std::nullopt;
    reader.names_.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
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

std::optional<std::string> ZipReader::read(const std::string& name, std::uint64_t max_bytes) const {
  try {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return read_index(it->second, max_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> ZipReader::read_index(std::uint64_t index, std::uint64_t max_bytes) const {
  zip_t* archive = archive_.get();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return std::nullopt;
  std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  if (declared > max_bytes) return std::nullopt;

  struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
  };
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::nullopt;

  // Only reserved, not filled: a false claim costs address space, not memory.
  // What actually inflates is counted against the bound, not the claim.
  std::string data;
  data.reserve(static_cast<std::size_t>(declared));
  char chunk[65536];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (data.size() + static_cast<std::uint64_t>(n) > max_bytes) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace tq
