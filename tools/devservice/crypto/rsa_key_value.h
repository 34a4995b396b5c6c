// The XML form in which the runner-admin registration sends a public key:
//
//     <RSAKeyValue><Modulus>base64</Modulus><Exponent>base64</Exponent></RSAKeyValue>
#pragma once

#include <string_view>

#include "common/error.h"
#include "protocol/task_agent.h"

namespace skerrow::devservice {

// The longest RSAKeyValue text accepted: room for a 16384-bit modulus.
inline constexpr std::size_t kMaxRSAKeyValueSize = 4096;

// Reads exactly the shape above: no declaration, attributes, blanks, comments
// or entities; both numbers non-empty standard base64. Anything else is
// refused with an error that does not quote the input.
common::Result<protocol::TaskAgentPublicKey> ParseRSAKeyValue(std::string_view xml);

}  // namespace skerrow::devservice
