// Plain values of a job request in the forms the bridge hands on: JSON text
// (event payloads, records read through JSON) and expression values (the
// contexts of the engine).
#pragma once

#include <boost/json/value.hpp>

#include "common/error.h"
#include "protocol/raw_value.h"
#include "quern/expr/value.h"

namespace skerrow::bridge {

// The JSON form; fails for a map keyed by values (a key that is no text
// cannot name a member) and for numbers that are not finite.
common::Result<boost::json::value> ToJSON(const protocol::RawValue& value);

// The expression value; a key that is no text is named by its text form.
quern::expr::Value ToExprValue(const protocol::RawValue& value);

}  // namespace skerrow::bridge
