/*
 * Creates a uniquely named folder and deletes it with the object.
 */
#include "core/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace elvast {

TempFolder::TempFolder() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "elvast-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so afterwards pattern holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("could not create a temporary folder");
    std::abort();
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace elvast
