#pragma once
// What the person sees when the guest agent refuses a channel request with
// ERR and an error word: the same table serves files and terminal sessions.
#include <string_view>

#include "core/api_error.h"

namespace elvast::devices {

// The word is compared whole and with case; an unknown word is a 503.
ApiError sandbox_file_error_message(std::string_view word);

}  // namespace elvast::devices
