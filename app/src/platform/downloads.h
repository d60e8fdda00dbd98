#pragma once
// Files the person downloads from a page: the name they are saved under,
// which comes from outside (a page or a server) and so is cleaned before it
// touches the disk, and the save itself, which never replaces a file the
// person already has and never leaves a half-written one behind.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"

namespace elvast {

// The name used when a download names nothing usable.
inline constexpr std::string_view kUnnamedDownload = "download";

// A plain file name made from a suggested one: only its last path component
// (after any "/" or "\"), without control characters, text-direction marks or
// leading dots and spaces, trailing dots and spaces trimmed, ill-formed UTF-8
// mended, and cut to at most 200 bytes at a character boundary with its
// extension kept. Empty, or nothing but dots, gives kUnnamedDownload.
std::string plain_download_name(std::string_view suggested);

// The path in `folder` for the plain file name `name` that nothing occupies
// yet: the name itself, else "<stem> (1)<extension>", "<stem> (2)<extension>"
// and so on ("archive (1).tar.gz" for a doubled archive extension).
std::filesystem::path unused_download_path(const std::filesystem::path& folder, std::string_view name);

// The file name of a Content-Disposition value that asks for a download
// ("attachment"): the UTF-8 `filename*` when there is one, else `filename`,
// else "". None when the value does not ask for a download.
std::optional<std::string> attachment_file_name(std::string_view content_disposition);

// The name an answer to a page's navigation offers its file under, when the
// answer is a download: a 2xx answer whose disposition is "attachment". An
// attachment that names nothing takes the last segment of the address's path.
std::optional<std::string> offered_download_name(const HttpResponse& answer, std::string_view url);

// Makes the download folder when it is missing, or says why it cannot be.
std::expected<void, std::string> make_download_folder(const std::filesystem::path& folder);

// Saves the bytes in `folder` (made when missing) under the cleaned
// `suggested` name, beside whatever is there: written whole to a temporary
// file first, then given the first unused name. Answers the file's path, or
// a sentence saying why nothing was saved.
std::expected<std::filesystem::path, std::string> save_download(const std::filesystem::path& folder,
                                                                std::string_view suggested, std::string_view bytes);

// Moves a finished file (a browser's download) into `folder` as
// save_download saves bytes: under the first unused form of the cleaned
// `suggested` name, never over another file.
std::expected<std::filesystem::path, std::string> move_download(const std::filesystem::path& folder,
                                                                std::string_view suggested,
                                                                const std::filesystem::path& finished);

// What became of a file saved in the person's download folder: its name as
// saved (else as offered, cleaned) and its path, or why it was not saved.
struct SavedDownload {
  std::string name;
  std::filesystem::path path;
  std::optional<std::string> failure;
};

// Saves the bytes in the person's download folder (download_folder) under
// the cleaned `offered_name`, as save_download does.
SavedDownload save_in_download_folder(std::string_view offered_name, std::string_view bytes);
// Moves the finished file into the person's download folder, as move_download does.
SavedDownload move_into_download_folder(std::string_view offered_name, const std::filesystem::path& finished);

}  // namespace elvast
