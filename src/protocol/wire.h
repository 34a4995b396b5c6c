// JSON bodies and answers of service calls from records.
#pragma once

#include "common/json.h"
#include "protocol/vss_connection.h"

namespace skerrow::protocol {

template <class T>
RequestBody JSONBody(const T& record) {
    return RequestBody::JSON(common::json::Marshal(record));
}

template <class T>
ResponseTarget DecodeInto(T& record) {
    return ResponseTarget::Into([&record](std::string_view body) {
        return common::json::UnmarshalFirst(body, record);
    });
}

}  // namespace skerrow::protocol
