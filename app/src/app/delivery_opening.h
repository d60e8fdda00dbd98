#pragma once
// Opening delivery in the windowed process: the service over delivery.sqlite
// with the Corvana releases and artifact store and the Memory application
// data as its neighbours, joined to the Corvana window's requests and to chat.
#include <expected>
#include <string>

namespace elvast {

struct App;

// Needs the profile's Memory, Corvana and devices stores; without them
// delivery stays closed and the Corvana routes say so. A store that cannot
// be opened is the failure's sentence.
std::expected<void, std::string> open_delivery_service(App& app);

}  // namespace elvast
