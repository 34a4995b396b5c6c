/*
 * Keeps an event's JSON object behind a unique_ptr that may be null: copies are deep, and a null
 * pointer reads as an empty object. The const accessor never allocates, the mutable one allocates
 * on first use, and the codec reads and writes through them.
 */
#include "quern/model/event_payload.h"

#include <boost/json/object.hpp>

#include "common/json_boost.h"

namespace quern::model {

namespace {

// One shared empty object, so const reads of a null payload need no allocation.
const boost::json::object& emptyObject() {
    static const boost::json::object empty;
    return empty;
}

}  // namespace

EventPayload::EventPayload() = default;

EventPayload::EventPayload(boost::json::object object)
    : object_(std::make_unique<boost::json::object>(std::move(object))) {}

EventPayload::EventPayload(const EventPayload& other)
    : object_(other.object_ ? std::make_unique<boost::json::object>(*other.object_) : nullptr) {}

EventPayload::EventPayload(EventPayload&& other) noexcept = default;

EventPayload& EventPayload::operator=(const EventPayload& other) {
    if (this != &other) *this = EventPayload(other);
    return *this;
}

EventPayload& EventPayload::operator=(EventPayload&& other) noexcept = default;

EventPayload::~EventPayload() = default;

const boost::json::object& EventPayload::Object() const { return object_ ? *object_ : emptyObject(); }

// Allocates on first mutable use, which also makes a moved-from payload writable again.
boost::json::object& EventPayload::Object() {
    if (!object_) object_ = std::make_unique<boost::json::object>();
    return *object_;
}

// Compares contents, so a null payload equals one holding an empty object.
bool EventPayload::operator==(const EventPayload& other) const { return Object() == other.Object(); }

}  // namespace quern::model

void common::json::Codec<quern::model::EventPayload>::Encode(const quern::model::EventPayload& payload, Writer& out) {
    WriteValue(out, payload.Object());
}

common::Status common::json::Codec<quern::model::EventPayload>::Decode(const Node& in,
                                                                       quern::model::EventPayload& out) {
    // Null clears an existing payload instead of leaving its old contents.
    if (in.IsNull()) {
        out.Object().clear();
        return {};
    }
    if (!in.IsObject()) return common::Fail(TypeError("", "object", in));
    out.Object() = ValueOf(in).get_object();
    return {};
}
