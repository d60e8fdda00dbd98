#pragma once
// Tests of the platform family name their temporary folder TestFolder; it is
// core's TempFolder.
#include "core/temp_folder.h"

namespace elvast {

using TestFolder = TempFolder;

}  // namespace elvast
