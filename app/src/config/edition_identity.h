#pragma once
// Which edition a program is: its name and its identifier, and through the
// identifier its data folder and whether the local workspace is offered.
#include <string_view>

namespace elvast {

struct EditionIdentity {
  std::string_view product_name;
  std::string_view identifier;
};

inline constexpr EditionIdentity kBetaIdentity{"Elvast Beta", "com.quorvel.elvast.beta"};
inline constexpr EditionIdentity kStableIdentity{"Elvast", "com.quorvel.elvast"};

// The edition the build chose (ELVAST_EDITION). A program that also links
// config/stable/stable_edition.cpp is the stable edition whatever the build
// chose: the test build makes one, so that the stable edition's window is
// tried beside the beta program without a second build.
EditionIdentity edition_identity();

}  // namespace elvast
