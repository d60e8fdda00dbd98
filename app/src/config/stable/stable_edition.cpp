// Linked into a program, makes it the stable edition (config/edition_identity.h).
#include "config/edition_identity.h"

namespace elvast {

EditionIdentity edition_identity() { return kStableIdentity; }

}  // namespace elvast
