// The payload of the event that started a run: a JSON object kept behind a
// pointer, so that the records that carry it (the github context) do not
// pull the JSON library into every file that includes them. Files that read
// or change the payload include <boost/json/object.hpp> themselves.
#pragma once

#include <memory>

#include <boost/json/fwd.hpp>

#include "common/json_fields.h"

namespace quern::model {

class EventPayload {
public:
    // An empty object.
    EventPayload();
    // Takes the object as the payload.
    EventPayload(boost::json::object object);  // implicit: a payload stands in for its object
    EventPayload(const EventPayload& other);
    EventPayload(EventPayload&& other) noexcept;
    EventPayload& operator=(const EventPayload& other);
    EventPayload& operator=(EventPayload&& other) noexcept;
    ~EventPayload();

    const boost::json::object& Object() const;
    boost::json::object& Object();

    bool operator==(const EventPayload& other) const;

private:
    std::unique_ptr<boost::json::object> object_;  // null: empty (a moved-from payload)
};

}  // namespace quern::model

// The payload is written and read as the JSON object it is; null reads as
// an empty object.
template <>
struct common::json::Codec<quern::model::EventPayload> {
    static void Encode(const quern::model::EventPayload& payload, Writer& out);
    static common::Status Decode(const Node& in, quern::model::EventPayload& out);
};
