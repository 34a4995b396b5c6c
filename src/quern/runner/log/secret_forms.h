// The forms a secret takes when a step prints it encoded, so that the masker
// hides those too: as a JSON string, URL-encoded, and in base64.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quern::runner {

// The encoded forms of secret that differ from it:
//   - its JSON string escapes (without the quotes);
//   - its URL encoding, a blank as "+" and as "%20";
//   - its base64: the whole secret encoded alone (padded), and for each of
//     the three alignments the secret can have in a longer encoded text the
//     characters that only its own bytes decide (the secret less the bytes
//     it shares a three-byte group with the text before it, cut to whole
//     groups). Fewer than kMinBase64Bytes bytes add no base64 form: a few
//     base64 characters match too much ordinary text.
// A printed encoding hides all but at most two bytes at each end of the
// secret; an encoding wrapped over several lines is not recognised.
std::vector<std::string> EncodedForms(std::string_view secret);

inline constexpr std::size_t kMinBase64Bytes = 6;

}  // namespace quern::runner
