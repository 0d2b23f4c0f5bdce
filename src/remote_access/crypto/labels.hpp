// The protocol's fixed labels of remote access. The phone uses the very same
// bytes: changing one breaks every approval, pair key, view key or seal
// between the two ends.
#pragma once

#include <string_view>

namespace zuli::away_labels {

// First bytes of the message authenticated by the mac of phone_approve.
inline constexpr std::string_view kApproval = "zuli-approve-v1";
// HKDF salt of the pair key.
inline constexpr std::string_view kPair = "zuli-away-pair-v1";
// First bytes of the HKDF info of the view key.
inline constexpr std::string_view kView = "zuli-away-view-v1";
// Associated data of the seal in away_open.
inline constexpr std::string_view kOpen = "zuli-open";
// First bytes of the associated data of the seal in away_picture.
inline constexpr std::string_view kPicture = "zuli-picture";

static_assert(kApproval.size() == 15);
static_assert(kPair.size() == 17);
static_assert(kView.size() == 17);
static_assert(kOpen.size() == 9);
static_assert(kPicture.size() == 12);

}  // namespace zuli::away_labels
