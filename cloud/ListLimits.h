#pragma once

namespace nimbrak::cloud {

// Listings follow continuation markers this far and no further: far more pages than
// the program's container or table can fill, and a peer that keeps announcing more
// cannot keep a listing going for ever.
inline constexpr int kMaxListPages = 10000;

} // namespace nimbrak::cloud
