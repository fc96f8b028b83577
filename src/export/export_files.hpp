// Names of export products (offer DOCX files, DSAR bundles): each is written
// under a temporary name and then published under a name of its own, never over
// an existing file, so every answer that names a file names one holding exactly
// what that request wrote.
#pragma once

#include <filesystem>
#include <string_view>

namespace tq {

// A fresh temporary path in `dir` for a product that will be published with
// `publish_export_file`: never the same twice in a process, and always matched by
// `is_export_temporary`, so what a crash leaves behind is recognised at start.
std::filesystem::path temporary_export_path(const std::filesystem::path& dir, std::string_view stem);

// Moves the finished `temporary` to "<stem><extension>" beside it, or to
// "<stem>_1<extension>", "<stem>_2<extension>", ... when the name is taken. An
// existing file is never replaced. Returns the final path; throws
// std::system_error (the temporary is removed) when the file cannot be moved.
std::filesystem::path publish_export_file(const std::filesystem::path& temporary, std::string_view stem,
                                          std::string_view extension);

// Whether a file name in a run directory is a temporary of a product or of a
// whole-file rewrite ("*.tmp", "*.tmp-*", libzip's "<name>.XXXXXX" of a package).
bool is_export_temporary(std::string_view file_name);

}  // namespace tq
